/*
 * Drives the realtime hub through recording fake sockets and a small channel policy, checking
 * joins, broadcasts, presence, per-socket limits, token expiry and closure by row changes. Join,
 * presence and access_token messages go in through handle, binary pushes through handle_broadcast,
 * and each test then reads back the frames a socket was sent. The TwoNodes fixture pairs two hubs
 * whose bus callbacks only fill queues; pump hands those messages across, so a test decides when
 * one node hears the other and can check what crosses and what stays local.
 */
#include "jwt.h"
#include "realtime_hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pm;
using nlohmann::json;

namespace {

// A socket that keeps what the hub sends it.
struct Socket : RtConnection {
    explicit Socket(std::uint64_t number) : n(number) {}
    // Text frames are parsed on arrival, and since vsn() is V2 each one is an array, so of() can
    // filter on the event at index 3.
    void send_text(std::shared_ptr<std::string const> m) override {
        std::lock_guard lock(mutex);
        texts.push_back(json::parse(*m));
    }
    void send_binary(std::shared_ptr<std::string const> m) override {
        std::lock_guard lock(mutex);
        binaries.push_back(*m);
    }
    Vsn vsn() const override { return Vsn::V2; }
    std::uint64_t id() const override { return n; }
    // Only marks the socket; the limit test reads this flag to see that a persistent offender was
    // cut off.
    void close() override { dropped = true; }
    // Frames of `event` so far (v2 arrays: [join_ref, ref, topic, event, payload]).
    std::vector<json> of(std::string const& event) {
        std::lock_guard lock(mutex);
        std::vector<json> out;
        for (auto const& t : texts)
            if (t[3] == event)
                out.push_back(t);
        return out;
    }
    std::size_t broadcasts() {
        std::lock_guard lock(mutex);
        return binaries.size();
    }
    std::uint64_t n;
    bool dropped = false;
    std::mutex mutex;
    std::vector<json> texts;
    std::vector<std::string> binaries;
};

// "room:*" is open; on "locked:*" keys are pinned, senders stamped and only
// "host" sends session notices; on "muted:*" members only send.
struct Rules : OpenChannelPolicy {
    // Grants go by prefix only: a channel starting with neither "locked:" nor "muted:" keeps the
    // default grant, which the tests treat as open.
    ChannelGrant authorize(std::string const& channel, std::string const& user) override {
        ChannelGrant g;
        if (channel.rfind("locked:", 0) == 0) {
            g.pin_presence_key = g.stamp_sender = true;
            if (user != "host")
                g.refused_event_prefixes = {"session:"};
        }
        if (channel.rfind("muted:", 0) == 0)
            g.listen = false;
        return g;
    }
    // Only a row of the "ends" table closes anything; its "channel" column names the channel and
    // "ended" is the message the change test reads back.
    std::vector<ChannelClosure> closures_for(RowChange const& c) override {
        if (c.table == "ends")
            return {{c.record.value("channel", ""), "", "ended"}};
        return {};
    }
};

struct HubTest : ::testing::Test {
    HubTest() {
        // Small caps make the channel limit reachable on the fourth join and the message limit
        // within a 100-push burst.
        app.config.jwt_secret = "a-test-secret-of-enough-length-000000";
        app.config.publishable_key = "pk";
        app.config.realtime_max_channels = 3;
        app.config.realtime_messages_per_second = 20;
        hub = std::make_unique<Hub>(app, Schema{}, std::make_shared<Rules>());
    }
    // Claims carry sub, session_id and an exp of now plus lifetime seconds; a lifetime of 1 keeps
    // the expiry tests short.
    std::string token(std::string const& user, long long lifetime = 3600, std::string const& session = "s1") {
        long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return jwt_sign({{"sub", user},
                         {"role", "authenticated"},
                         {"session_id", session},
                         {"iat", now},
                         {"exp", now + lifetime}},
                        app.config.jwt_secret);
    }
    void join(std::shared_ptr<Socket> const& s, std::string const& topic, std::string const& tok,
              json config = json::object()) {
        hub->handle(
            s, RtMessage{
                   "1", "1", "realtime:" + topic, "phx_join", {{"config", config}, {"access_token", tok}}});
    }
    void push(std::shared_ptr<Socket> const& s, std::string const& topic, std::string const& event,
              std::string meta = "") {
        // join_ref, ref and the payload {"x":1} are fixed, and the cross-node test looks for that
        // payload in the relayed bytes.
        UserBroadcast frame{"1", "9", "realtime:" + topic, event, std::move(meta), true, R"({"x":1})"};
        hub->handle_broadcast(s, frame);
    }
    App app;
    std::unique_ptr<Hub> hub;
    std::shared_ptr<Socket> a = std::make_shared<Socket>(1), b = std::make_shared<Socket>(2);
};

std::string status_of(json const& reply) {
    return reply[4]["status"].get<std::string>();
}

} // namespace

TEST_F(HubTest, PinnedPresenceKeysAndStampedSenders) {
    // The guest asks for presence key "host", but the locked channel pins keys to the token's
    // user.
    join(a, "locked:1", token("guest"), {{"presence", {{"key", "host"}, {"enabled", true}}}});
    join(b, "locked:1", token("host"));
    hub->handle(a, RtMessage{"1",
                             "2",
                             "realtime:locked:1",
                             "presence",
                             {{"event", "track"}, {"payload", {{"name", "The Host"}}}}});
    auto diffs = b->of("presence_diff");
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_TRUE(diffs[0][4]["joins"].contains("guest")) << diffs[0].dump();
    EXPECT_FALSE(diffs[0][4]["joins"].contains("host"));

    // A forged notice is refused; an ordinary event arrives with the sender's
    // id in place of whatever meta the client sent.
    push(a, "locked:1", "session:end");
    // The refused notice reaches nobody, and only the sender gets an error reply.
    EXPECT_EQ(b->broadcasts(), 0u);
    EXPECT_EQ(status_of(a->of("phx_reply").back()), "error");
    push(a, "locked:1", "stroke:points", R"({"senderUserId":"host"})");
    ASSERT_EQ(b->broadcasts(), 1u);
    auto frame = b->binaries[0];
    // The stamp replaces whatever meta the client sent with the sender's real id, so the claimed
    // "host" never arrives.
    EXPECT_NE(frame.find(R"({"senderUserId":"guest"})"), std::string::npos);
    push(b, "locked:1", "session:end");
    EXPECT_EQ(a->broadcasts(), 1u) << "the host sends notices";

    // On an open channel the client's meta passes and keys are the client's.
    join(a, "room:1", token("guest"), {{"presence", {{"key", "chosen"}}}});
    join(b, "room:1", token("host"));
    // "room:*" channels are not stamped, so the client's meta arrives untouched.
    push(a, "room:1", "e", R"({"persist":true})");
    EXPECT_NE(b->binaries.back().find("persist"), std::string::npos);
}

TEST_F(HubTest, SendOnlyMembersHearNothing) {
    // With listen off a member may send, but gets no broadcasts and no presence state, and may not
    // track.
    join(a, "muted:1", token("owner-friend"));
    join(b, "muted:1", token("other"), {{"presence", {{"enabled", true}}}});
    push(a, "muted:1", "live-invite");
    EXPECT_EQ(b->broadcasts(), 0u);
    EXPECT_TRUE(b->of("presence_state").empty());
    hub->handle(
        b, RtMessage{
               "1", "3", "realtime:muted:1", "presence", {{"event", "track"}, {"payload", json::object()}}});
    EXPECT_EQ(status_of(b->of("phx_reply").back()), "error");
}

TEST_F(HubTest, LimitsAnswerOnTheChannel) {
    auto tok = token("u");
    for (auto topic : {"room:1", "room:2", "room:3", "room:4"})
        join(a, topic, tok);
    auto replies = a->of("phx_reply");
    // The limit is 3, so the third join is still ok and the fourth is answered with a reason while
    // the socket stays open.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(status_of(replies[2]), "ok");
    EXPECT_EQ(replies[3][4]["response"]["reason"], "Too many channels");
    join(a, "room:1", tok);
    EXPECT_EQ(status_of(a->of("phx_reply").back()), "ok") << "a rejoin is not a new channel";

    join(b, "room:1", tok);
    // At 20 messages per second, 100 pushes in one burst let about 20 through; the sender hears
    // the refusal on its channel.
    for (int i = 0; i < 100; ++i)
        push(a, "room:1", "flood");
    EXPECT_GE(b->broadcasts(), 20u);
    EXPECT_LT(b->broadcasts(), 30u) << "the rest is refused";
    EXPECT_EQ(a->of("phx_reply").back()[4]["response"]["reason"], "Too many messages per second");

    hub->handle(b, RtMessage{"1",
                             "7",
                             "realtime:room:1",
                             "presence",
                             {{"event", "track"}, {"payload", {{"name", std::string(10000, 'x')}}}}});
    EXPECT_EQ(b->of("phx_reply").back()[4]["response"]["reason"], "Presence payload too large");

    // This hub is built after the lower join rate is set, so that rate is the one in force.
    app.config.realtime_joins_per_second = 2;
    auto slow = std::make_unique<Hub>(app, Schema{}, std::make_shared<Rules>());
    auto c = std::make_shared<Socket>(3);
    for (int i = 0; i < 5; ++i)
        slow->handle(c, RtMessage{"1", "1", "realtime:room:1", "phx_join", {{"access_token", tok}}});
    EXPECT_EQ(c->of("phx_reply").back()[4]["response"]["reason"], "Too many joins per second");
    EXPECT_FALSE(c->dropped);
    // Refusals alone leave the socket open; carrying on for 200 more joins gets it dropped.
    for (int i = 0; i < 200; ++i)
        slow->handle(c, RtMessage{"1", "1", "realtime:room:1", "phx_join", {{"access_token", tok}}});
    EXPECT_TRUE(c->dropped) << "a socket that keeps on after being refused is dropped";
}

TEST_F(HubTest, ChannelsCloseWhenTheirTokenEnds) {
    join(a, "room:1", token("u", 1, "short"));
    join(b, "room:1", token("v", 3600, "signed-out"));
    auto c = std::make_shared<Socket>(3);
    join(c, "room:1", token("w"));
    auto closed = [](Socket& s) { return !s.of("phx_close").empty(); };

    // Ending a sign-in session closes every channel joined with a token of that session_id,
    // sending an error system message first.
    hub->sign_in_session_ended("signed-out");
    EXPECT_TRUE(closed(*b));
    EXPECT_EQ(b->of("system").back()[4]["status"], "error");

    // An unreadable replacement token closes the channel at once.
    hub->handle(c, RtMessage{"1", "5", "realtime:room:1", "access_token", {{"access_token", "not-a-token"}}});
    EXPECT_TRUE(closed(*c));

    EXPECT_FALSE(closed(*a));
    // The one-second token is polled for up to 60 × 50 ms, three seconds in all, so the hub must
    // notice the expiry without any further message.
    for (int i = 0; i < 60 && !closed(*a); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(closed(*a)) << "the expired token's channel closes";
    EXPECT_EQ(a->of("system").back()[4]["message"], "Token has expired");
}

TEST_F(HubTest, ARefreshedTokenKeepsTheChannel) {
    // The one-second token is replaced by a one-hour one; staying open 2.6 s later shows the new
    // exp is the one watched.
    join(a, "locked:1", token("u", 1));
    hub->handle(
        a, RtMessage{"1", "5", "realtime:locked:1", "access_token", {{"access_token", token("u", 3600)}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_TRUE(a->of("phx_close").empty());
    // On a locked channel the identity is pinned, so a valid token for another user closes the
    // channel instead of switching it.
    hub->handle(
        a, RtMessage{"1", "6", "realtime:locked:1", "access_token", {{"access_token", token("intruder")}}});
    EXPECT_FALSE(a->of("phx_close").empty()) << "a pinned identity cannot change user";
}

TEST_F(HubTest, ChangesCanCloseChannels) {
    join(a, "room:9", token("u"));
    // The closure names "room:9" while the member joined "realtime:room:9", and it still gets
    // "ended" and a close.
    RowChange end{"ends", "UPDATE", {{"channel", "room:9"}}, nullptr, ""};
    hub->deliver(end);
    EXPECT_EQ(a->of("system").back()[4]["message"], "ended");
    EXPECT_FALSE(a->of("phx_close").empty());
}

namespace {

// Two hubs as two server processes; the test carries their bus messages,
// so it decides when each node hears the other.
struct TwoNodes : HubTest {
    TwoNodes() {
        other = std::make_unique<Hub>(app, Schema{}, std::make_shared<Rules>());
        // Each hub's outgoing messages are only queued; nothing reaches the other hub until pump
        // runs.
        hub->set_bus([this](json const& m) { to_other.push_back(m); });
        other->set_bus([this](json const& m) { to_hub.push_back(m); });
    }
    // Delivers until both queues are empty (a message may cause answers).
    void pump() {
        while (!to_other.empty() || !to_hub.empty()) {
            // The queue is swapped out before delivery because handling a message may queue
            // answers, which the next turn of the loop picks up.
            auto a_out = std::exchange(to_other, {});
            for (auto const& m : a_out)
                other->bus_message(m);
            auto b_out = std::exchange(to_hub, {});
            for (auto const& m : b_out)
                hub->bus_message(m);
        }
    }
    // Each node is told the other's id; until then a node acts alone and publishes nothing.
    void hello() {
        to_other.push_back({{"k", "hello"}, {"n", hub->node_id()}});
        to_hub.push_back({{"k", "hello"}, {"n", other->node_id()}});
        pump();
    }
    void join_on(Hub& h, std::shared_ptr<Socket> const& s, std::string const& topic, std::string const& user,
                 json config = {{"presence", {{"enabled", true}}}}) {
        h.handle(s, RtMessage{"1",
                              "1",
                              "realtime:" + topic,
                              "phx_join",
                              {{"config", config}, {"access_token", token(user)}}});
    }
    void track(Hub& h, std::shared_ptr<Socket> const& s, std::string const& topic, json meta) {
        h.handle(s, RtMessage{"1",
                              "2",
                              "realtime:" + topic,
                              "presence",
                              {{"event", "track"}, {"payload", std::move(meta)}}});
    }
    std::unique_ptr<Hub> other;
    std::vector<json> to_other, to_hub;
    std::shared_ptr<Socket> c = std::make_shared<Socket>(3);
};

} // namespace

TEST_F(TwoNodes, BroadcastsCrossNodesWithTheirSenderStamp) {
    hello();
    join_on(*hub, a, "locked:1", "host");
    join_on(*other, b, "locked:1", "guest");
    // The host claims the guest's id; its own node stamps the real user before publishing, so the
    // other node relays "host".
    push(a, "locked:1", "stroke:points", R"({"senderUserId":"guest"})");
    pump();
    ASSERT_EQ(b->broadcasts(), 1u);
    EXPECT_NE(b->binaries[0].find(R"({"senderUserId":"host"})"), std::string::npos);
    EXPECT_NE(b->binaries[0].find(R"({"x":1})"), std::string::npos);
    EXPECT_EQ(a->broadcasts(), 0u) << "not echoed to the sender through the other node";

    // Refusals stay on the sender's node; nothing crosses.
    UserBroadcast forged{"1", "9", "realtime:locked:1", "session:end", "", true, "{}"};
    // Refused on b's node before publishing, so pump carries nothing across.
    other->handle_broadcast(b, forged);
    pump();
    EXPECT_EQ(a->broadcasts(), 0u);

    // A server-side broadcast reaches a listener on the other node even with
    // nobody on this one.
    join_on(*other, c, "room:inbox", "owner");
    // The hub has no member on "room:inbox", yet it still publishes, so c on the other node is
    // reached.
    hub->broadcast_from_server("room:inbox", "live-invite", json::object(), "host");
    pump();
    EXPECT_EQ(c->broadcasts(), 1u);
}

TEST_F(TwoNodes, PresenceIsSharedAndLeavesWithItsSocketOrNode) {
    // Tracked before the nodes know each other: sent on hello.
    join_on(*hub, a, "room:p", "ann");
    track(*hub, a, "room:p", {{"name", "Ann"}});
    EXPECT_TRUE(to_other.empty()) << "nothing is published while alone";
    hello();
    join_on(*other, b, "room:p", "bob");
    auto state = b->of("presence_state");
    ASSERT_EQ(state.size(), 1u);
    ASSERT_EQ(state[0][4].size(), 1u) << state[0].dump();
    auto const& metas = state[0][4].begin().value()["metas"];
    EXPECT_EQ(metas[0]["name"], "Ann");

    track(*other, b, "room:p", {{"name", "Bob"}});
    pump();
    auto joins = a->of("presence_diff");
    ASSERT_FALSE(joins.empty());
    EXPECT_EQ(joins.back()[4]["joins"].begin().value()["metas"][0]["name"], "Bob");
    // Refs differ between nodes, so a client never confuses two metas.
    EXPECT_NE(metas[0]["phx_ref"], joins.back()[4]["joins"].begin().value()["metas"][0]["phx_ref"]);

    // Disconnecting removes the socket's presences and publishes the leave, which b sees after
    // pump.
    hub->disconnected(a->id());
    pump();
    auto leaves = b->of("presence_diff");
    ASSERT_FALSE(leaves.empty());
    EXPECT_EQ(leaves.back()[4]["leaves"].begin().value()["metas"][0]["name"], "Ann");

    // A node that stops takes its presences with it.
    join_on(*hub, c, "room:p", "cy");
    track(*hub, c, "room:p", {{"name", "Cy"}});
    pump();
    EXPECT_EQ(b->of("presence_diff").back()[4]["joins"].begin().value()["metas"][0]["name"], "Cy");
    // Ann has left, so Cy's first state holds only Bob from the other node.
    EXPECT_EQ(c->of("presence_state")[0][4].size(), 1u) << "Bob was there when Cy joined";
    // A "bye" drops every presence held for that node and announces each as a leave, with no pump
    // needed.
    other->bus_message({{"k", "bye"}, {"n", hub->node_id()}});
    auto after = b->of("presence_diff");
    EXPECT_EQ(after.back()[4]["leaves"].begin().value()["metas"][0]["name"], "Cy");
}

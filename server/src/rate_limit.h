#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pm {

// Token buckets by key (an address, an account): `per_minute` attempts a
// minute on average, up to `per_minute` at once. The table of keys is bounded:
// when full, buckets that have refilled are forgotten, and if none has, new
// keys share one overflow bucket rather than growing the table.
class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int per_minute, std::size_t max_keys = 50000);

    // Takes one attempt for `key`. Returns 0 when allowed, otherwise the
    // seconds until the next attempt would be (at least 1).
    int take(std::string const& key, Clock::time_point now = Clock::now());

  private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
    };
    void refill(Bucket&, Clock::time_point now) const;

    double m_capacity;
    double m_per_second;
    std::size_t m_max_keys;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

// The limits on what guesses passwords, sends e-mail or finds accounts:
// sign-in, sign-up, token refresh and the live-session invite lookup, each
// counted per client address and per account.
struct AuthLimits {
    RateLimiter sign_in_ip, sign_in_account;
    RateLimiter sign_up_ip, sign_up_account;
    RateLimiter refresh_ip;
    RateLimiter invite_ip, invite_account;

    AuthLimits(int ip_per_minute, int account_per_minute);
};

// The server's one set of limits (made from the settings at start).
void configure_auth_limits(int ip_per_minute, int account_per_minute);
AuthLimits& auth_limits();

// The part of a client address that one party controls: the whole IPv4
// address, the /64 prefix of an IPv6 one.
std::string address_key(std::string const& address);

} // namespace pm

// Two server processes over one database, clients split between them: each
// process must pass the other's broadcasts and presence on, as behind a load
// balancer. Starts its own second process next to the running backend.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { url, key, user, api, subscribed, waitFor } from './helpers.js';
import { spawnServer } from './spawn-server.js';

let second;
let secondUrl;
const onSecond = (u) => second.signIn(u);

function liveChannel(u, sessionId, got = []) {
  const status = [];
  const ch = u.c.channel(`live:session:${sessionId}`, { config: { presence: { key: u.id }, broadcast: { self: false, ack: true } } });
  ch.on('broadcast', { event: '*' }, (m) => got.push(m));
  ch.on('system', {}, (m) => status.push(m));
  ch.on('presence', { event: 'sync' }, () => {});
  return { ch, got, status, keys: () => Object.keys(ch.presenceState()).sort() };
}

describe('two server processes', () => {
  before(async () => {
    second = await spawnServer();
    secondUrl = second.url;
  });
  after(() => second?.stop());

  test('broadcasts, presence, kicks and inbox rings reach clients on the other process', async () => {
    const [host, guestA, other] = [await user(), await user(), await user()];
    const guest = await onSecond(guestA);
    const { data: sketch } = await host.c.from('sketches').insert({ user_id: host.id, title: 'Split', width: 64, height: 64, canvas_data: '{"__v":1,"layers":[]}' }).select('id').single();
    const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: sketch.id })).body;
    const joined = await fetch(`${secondUrl}/api/desktop/live-session`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${guest.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'join', token: s.token }),
    });
    assert.equal(joined.status, 200);

    const h = liveChannel(host, s.sessionId);
    const g = liveChannel(guest, s.sessionId);
    await Promise.all([subscribed(h.ch), subscribed(g.ch)]);
    // The processes find each other within moments of the second one starting.
    await waitFor(() => {
      g.ch.send({ type: 'broadcast', event: 'cursor:move', payload: { x: 1, y: 1 } });
      return h.got.length > 0;
    }, 10000, 'first broadcast across processes');
    await h.ch.track({ userId: host.id, displayName: 'Host' });
    await g.ch.track({ userId: guest.id, displayName: 'Guest' });
    await waitFor(() => h.keys().length === 2 && g.keys().length === 2, 5000, 'presence on both sides');
    assert.deepEqual(h.keys(), [host.id, guest.id].sort());

    // Stamped on the sender's process, small and large alike, in order.
    const before = h.got.length;
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'stroke:points', payload: { userId: host.id, n: 1 } }), 'ok');
    const pixels = 'A'.repeat(300 * 1024);
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'layer:pixels', payload: { data: pixels } }), 'ok');
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'stroke:end', payload: { n: 2 } }), 'ok');
    await waitFor(() => h.got.length === before + 3, 5000, 'three events on the host');
    const seen = h.got.slice(before);
    assert.deepEqual(seen.map((m) => m.event), ['stroke:points', 'layer:pixels', 'stroke:end']);
    assert.ok(seen.every((m) => m.meta.senderUserId === guest.id));
    assert.equal(seen[1].payload.data.length, pixels.length);
    // The guest cannot send host notices from its process either.
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'session:end', payload: { hostUserId: host.id } }), 'error');

    // An inbox ring posted to the first process reaches its owner on the second.
    const otherB = await onSecond(other);
    const pings = [];
    const inbox = otherB.c.channel(`user-inbox:${other.id}`).on('broadcast', { event: 'live-invite' }, (m) => pings.push(m));
    await subscribed(inbox);
    await api(host.token, '/api/desktop/live-session', { action: 'invite', sessionId: s.sessionId, email: other.email });
    const rang = await fetch(`${url}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: key, Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ topic: `user-inbox:${other.id}`, event: 'live-invite', payload: {} }] }),
    });
    assert.equal(rang.status, 202);
    await waitFor(() => pings.length === 1, 5000, 'inbox ring across processes');
    assert.equal(pings[0].meta.senderUserId, host.id);

    // A kick on the first process closes the guest's channel on the second,
    // and its presence leaves the host's list.
    await api(host.token, '/api/desktop/live-session', { action: 'kick', sessionId: s.sessionId, participantUserId: guest.id });
    await waitFor(() => g.status.some((m) => m.status === 'error'), 5000, 'kicked guest closed');
    await waitFor(() => h.keys().length === 1, 5000, 'guest presence gone');

    // When the second process stops, presences held there leave at once.
    const third = await onSecond(other);
    await api(other.token, '/api/desktop/live-session', { action: 'join', token: s.token });
    const t = liveChannel(third, s.sessionId);
    await subscribed(t.ch);
    await t.ch.track({ userId: other.id });
    await waitFor(() => h.keys().includes(other.id), 5000, 'third presence');
    await second.stop();
    await waitFor(() => !h.keys().includes(other.id), 5000, 'presence gone with its process');

    await host.c.removeAllChannels();
    for (const u of [guest, otherB, third]) await u.c.removeAllChannels().catch(() => {});
  });
});

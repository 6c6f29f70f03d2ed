// Realtime input from clients that do not play by the rules: raw frames the
// client library would never send, floods, forged identities, and rights
// that must not outlast a kick, an end, a sign-out or an inbox owner's say.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { url, key, user, api, client, subscribed, waitFor, sleep } from './helpers.js';

const wsUrl = `${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=2.0.0`;

// A socket speaking the 2.0.0 text frames by hand.
async function raw() {
  const ws = new WebSocket(wsUrl);
  const frames = [];
  ws.on('message', (data, isBinary) => frames.push(isBinary ? { binary: data } : JSON.parse(data.toString())));
  const closed = new Promise((resolve) => ws.on('close', resolve));
  await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  let ref = 100;
  return {
    ws, frames, closed,
    send: (topic, event, payload, joinRef = null) => { const r = String(ref++); ws.send(JSON.stringify([joinRef, r, topic, event, payload])); return r; },
    reply: (r) => frames.find((f) => Array.isArray(f) && f[1] === r && f[3] === 'phx_reply'),
  };
}

async function heartbeatAnswered() {
  const s = await raw();
  const r = s.send('phoenix', 'heartbeat', {});
  await waitFor(() => s.reply(r), 3000, 'heartbeat reply');
  s.ws.close();
}

async function sketchOf(u) {
  const { data, error } = await u.c.from('sketches').insert({ user_id: u.id, title: 'Live', width: 64, height: 64, canvas_data: '{"__v":1,"layers":[]}' }).select('id').single();
  if (error) throw new Error(error.message);
  return data.id;
}

async function liveSession() {
  const [host, guest] = [await user(), await user()];
  const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: await sketchOf(host) })).body;
  assert.equal((await api(guest.token, '/api/desktop/live-session', { action: 'join', token: s.token })).status, 200);
  return { host, guest, s };
}

function liveChannel(u, sessionId, key, got = []) {
  const status = [];
  const ch = u.c.channel(`live:session:${sessionId}`, { config: { presence: { key }, broadcast: { self: false, ack: true } } });
  ch.on('broadcast', { event: '*' }, (m) => got.push(m));
  ch.on('system', {}, (m) => status.push(m));
  return { ch, got, status };
}

describe('hostile frames', () => {
  test('deeply nested JSON in any frame is dropped and the server stays up', async () => {
    const s = await raw();
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    s.ws.send(`["1","1","realtime:deep","phx_join",${deep}]`);
    s.ws.send(`{"topic":"realtime:deep","event":"phx_join","payload":${deep}}`);
    const topic = 'realtime:deep', event = 'e';
    s.ws.send(Buffer.concat([Buffer.from([3, 0, 0, topic.length, event.length, 0, 1]), Buffer.from(topic + event + deep)]));
    const r = s.send('phoenix', 'heartbeat', {});
    await waitFor(() => s.reply(r), 3000, 'heartbeat after the deep frames');
    s.ws.close();
    await heartbeatAnswered();
  });

  test('joins past the per-socket channel cap and floods past the rate are refused on the channel, then dropped', async () => {
    const u = await user();
    const s = await raw();
    const refs = [];
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < 40; i++) refs.push(s.send(`realtime:cap-${round}-${i}-${Date.now()}`, 'phx_join', { config: {}, access_token: u.token }, String(round * 100 + i)));
      await sleep(1100);
    }
    await waitFor(() => refs.every((r) => s.reply(r)), 5000, 'all join replies');
    const statuses = refs.map((r) => s.reply(r)[4]);
    assert.equal(statuses.filter((p) => p.status === 'ok').length, 100);
    assert.ok(statuses.filter((p) => p.status === 'error').every((p) => p.response.reason === 'Too many channels'));

    // Refused joins are answered for a while (what is still queued is lost
    // with the socket); a socket that keeps on is dropped.
    for (let i = 0; i < 30000; i++) s.send('realtime:flood', 'phx_join', { access_token: u.token }, 'f');
    await Promise.race([s.closed, sleep(10000).then(() => assert.fail('flooding socket still open'))]);
    await heartbeatAnswered();
  });

  test('a socket that stops reading is closed, not buffered without bound', async () => {
    const name = `slow-${Date.now()}`;
    const [sender, reader] = [await user(), await user()];
    const slow = await raw();
    const r = slow.send(`realtime:${name}`, 'phx_join', { config: {}, access_token: reader.token }, '1');
    await waitFor(() => slow.reply(r), 3000, 'slow socket joined');
    slow.ws._socket.pause(); // stop reading at the TCP level
    const ch = sender.c.channel(name);
    await subscribed(ch);
    const chunk = 'x'.repeat(256 * 1024);
    for (let i = 0; i < 200; i++) await ch.send({ type: 'broadcast', event: 'big', payload: { chunk } });
    slow.ws._socket.resume();
    await Promise.race([slow.closed, sleep(10000).then(() => assert.fail('slow socket still open'))]);
    assert.ok(slow.frames.length < 200, 'the server gave up on it');
    await sender.c.removeAllChannels();
    await heartbeatAnswered();
  });
});

describe('live session rights', () => {
  test('presence keys are the token\'s user and broadcasts carry their sender', async () => {
    const { host, guest, s } = await liveSession();
    const h = liveChannel(host, s.sessionId, host.id);
    const g = liveChannel(guest, s.sessionId, host.id); // asks for the host's key
    const leaves = [];
    h.ch.on('presence', { event: 'leave' }, (e) => leaves.push(e.key));
    await subscribed(h.ch);
    await subscribed(g.ch);
    await g.ch.track({ userId: host.id, displayName: 'The Host' });
    await waitFor(() => Object.keys(h.ch.presenceState()).includes(guest.id), 3000, 'guest presence');
    assert.deepEqual(Object.keys(h.ch.presenceState()), [guest.id]);

    assert.equal(await g.ch.send({ type: 'broadcast', event: 'session:end', payload: { hostUserId: host.id } }), 'error');
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'session:kick', payload: { hostUserId: host.id, kickedUserId: host.id } }), 'error');
    assert.equal(await g.ch.send({ type: 'broadcast', event: 'stroke:points', payload: { userId: host.id } }), 'ok');
    await waitFor(() => h.got.length === 1, 3000, 'the stroke');
    assert.equal(h.got[0].event, 'stroke:points');
    assert.equal(h.got[0].meta.senderUserId, guest.id);

    assert.equal(await h.ch.send({ type: 'broadcast', event: 'cursor:move', payload: {} }), 'ok');
    await waitFor(() => g.got.length === 1, 3000, 'host broadcast');
    assert.equal(g.got[0].meta.senderUserId, host.id);

    await guest.c.removeChannel(g.ch);
    await waitFor(() => leaves.length === 1, 3000, 'guest leave');
    assert.deepEqual(leaves, [guest.id]);
    await host.c.removeAllChannels();
  });

  test('a kick lasts for the session; an end closes the channel and refuses everyone', async () => {
    const { host, guest, s } = await liveSession();
    const third = await user();
    await api(third.token, '/api/desktop/live-session', { action: 'join', token: s.token });
    const h = liveChannel(host, s.sessionId, host.id);
    const g = liveChannel(guest, s.sessionId, guest.id);
    const t = liveChannel(third, s.sessionId, third.id);
    await Promise.all([subscribed(h.ch), subscribed(g.ch), subscribed(t.ch)]);

    await api(host.token, '/api/desktop/live-session', { action: 'kick', sessionId: s.sessionId, participantUserId: guest.id });
    await waitFor(() => g.status.some((m) => m.status === 'error'), 3000, 'kicked guest closed');
    const back = await api(guest.token, '/api/desktop/live-session', { action: 'join', token: s.token });
    assert.deepEqual([back.status, back.body], [403, { error: 'You were removed from this live session.' }], 'no canvas for a kicked guest');
    await guest.c.removeAllChannels();
    const again = liveChannel(guest, s.sessionId, guest.id);
    await assert.rejects(subscribed(again.ch), /permissions/);
    await guest.c.removeAllChannels();

    await api(host.token, '/api/desktop/live-session', { action: 'end', sessionId: s.sessionId });
    await waitFor(() => t.status.some((m) => m.status === 'error'), 3000, 'members closed at the end');
    assert.equal(await h.ch.send({ type: 'broadcast', event: 'stroke:points', payload: {} }).catch(() => 'error'), 'error');
    await third.c.removeAllChannels();
    const late = liveChannel(third, s.sessionId, third.id);
    await assert.rejects(subscribed(late.ch), /permissions/);
    await third.c.removeAllChannels();
    await host.c.removeAllChannels();
  });
});

describe('tokens and inboxes', () => {
  test('a global sign-out closes the sockets holding its tokens', async () => {
    const u = await user();
    const other = await user();
    const name = `owner-${Date.now()}`;
    const seen = [];
    const ch = u.c.channel(name).on('system', {}, (m) => seen.push(m));
    await subscribed(ch);
    await fetch(`${url}/auth/v1/logout?scope=global`, { method: 'POST', headers: { apikey: key, Authorization: `Bearer ${u.token}` } });
    await waitFor(() => seen.some((m) => m.status === 'error'), 3000, 'channel closed after sign-out');
    // An invalid token pushed on a live channel closes it as well.
    const peer = other.c.channel(name).on('system', {}, (m) => seen.push(m));
    await subscribed(peer);
    for (const c of other.c.realtime.getChannels()) c.channelAdapter.push('access_token', { access_token: 'x.y.z' });
    await waitFor(() => seen.filter((m) => m.status === 'error').length === 2, 3000, 'closed on a bad token');
    await u.c.removeAllChannels();
    await other.c.removeAllChannels();
  });

  test('only its owner hears an inbox; only a session partner rings it', async () => {
    const { host, guest } = await liveSession();
    const stranger = await user();
    const spy = stranger.c.channel(`user-inbox:${guest.id}`);
    await assert.rejects(subscribed(spy), /permissions/);
    await stranger.c.removeAllChannels();

    const pings = [];
    const inbox = guest.c.channel(`user-inbox:${guest.id}`).on('broadcast', { event: '*' }, (m) => pings.push(m));
    await subscribed(inbox);
    const post = (token, topic) => fetch(`${url}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: key, 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify({ messages: [{ topic, event: 'live-invite', payload: {} }] }),
    });
    assert.equal((await post(null, `user-inbox:${guest.id}`)).status, 403, 'publishable key alone');
    assert.equal((await post(stranger.token, `user-inbox:${guest.id}`)).status, 403, 'a stranger');
    assert.equal((await post(host.token, `user-inbox:${guest.id}`)).status, 202, 'the session host');
    await waitFor(() => pings.length === 1, 3000, 'host ping');
    assert.equal(pings[0].meta.senderUserId, host.id);

    // The host rings over the socket too, but hears nothing sent there.
    const ring = host.c.channel(`user-inbox:${guest.id}`, { config: { broadcast: { ack: true } } });
    const overheard = [];
    ring.on('broadcast', { event: '*' }, (m) => overheard.push(m));
    await subscribed(ring);
    assert.equal(await ring.send({ type: 'broadcast', event: 'live-invite', payload: {} }), 'ok');
    await waitFor(() => pings.length === 2, 3000, 'socket ping');
    await sleep(200);
    assert.equal(overheard.length, 0);
    await host.c.removeAllChannels();
    await guest.c.removeAllChannels();
  });
});

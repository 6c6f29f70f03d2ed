import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { spawn } from 'node:child_process';
import { readlinkSync } from 'node:fs';
import path from 'node:path';
import { user, subscribed, waitFor, sleep, trackedTransport, url, key, root } from './helpers.js';

// SQL in a session of its own, straight to the backend's database, so a test
// can hold a transaction open while others commit.
function psql(sql) {
  let dir = path.join(root, '.pennymoth-local/pg');
  try { dir = readlinkSync(dir); } catch { /* a folder, not a link */ }
  const args = ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', path.join(dir, 'run'), '-p', process.env.PM_PG_PORT ?? '54329', '-d', 'pennymoth', '-c', sql];
  const asRoot = process.getuid?.() === 0;
  const child = asRoot ? spawn('runuser', ['-u', 'pennymoth', '--', 'psql', ...args], { cwd: '/' }) : spawn('psql', args);
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(err)))));
}

describe('broadcast and presence', () => {
  test('broadcast reaches the other client and is not echoed to its sender', async () => {
    const [a, b] = [await user(), await user()];
    const name = `room-${Date.now()}`;
    const got = { a: [], b: [] };
    const ca = a.c.channel(name, { config: { broadcast: { self: false } } }).on('broadcast', { event: '*' }, (m) => got.a.push(m));
    const cb = b.c.channel(name, { config: { broadcast: { self: false } } }).on('broadcast', { event: '*' }, (m) => got.b.push(m));
    await subscribed(ca);
    await subscribed(cb);
    assert.equal(await ca.send({ type: 'broadcast', event: 'stroke:points', payload: { userId: a.id, points: [[1, 2, 0.5]] } }), 'ok');
    await waitFor(() => got.b.length === 1, 3000, 'delivery');
    assert.deepEqual(got.b[0].payload, { userId: a.id, points: [[1, 2, 0.5]] });
    assert.equal(got.b[0].event, 'stroke:points');
    await sleep(200);
    assert.equal(got.a.length, 0, 'no echo to the sender');
    await a.c.removeAllChannels();
    await b.c.removeAllChannels();
  });

  test('large payloads (layer pixels) arrive whole, in order with small ones', async () => {
    const [a, b] = [await user(), await user()];
    const name = `big-${Date.now()}`;
    const got = [];
    const ca = a.c.channel(name);
    const cb = b.c.channel(name).on('broadcast', { event: '*' }, (m) => got.push(m));
    await subscribed(ca);
    await subscribed(cb);
    const sizes = [10, 200, 70000, 300000, 5];
    for (const n of sizes) await ca.send({ type: 'broadcast', event: 'layer:pixels', payload: { n, data: 'x'.repeat(n) } });
    await waitFor(() => got.length === sizes.length, 5000, 'all payloads');
    assert.deepEqual(got.map((m) => m.payload.n), sizes);
    assert.ok(got.every((m) => m.payload.data.length === m.payload.n));
    await a.c.removeAllChannels();
    await b.c.removeAllChannels();
  });

  test('a client on protocol 1.0.0 and one on 2.0.0 hear each other', async () => {
    const a = await user({ realtime: { vsn: '1.0.0' } });
    const b = await user();
    const name = `mixed-${Date.now()}`;
    const got = { a: [], b: [] };
    const ca = a.c.channel(name).on('broadcast', { event: 'hello' }, (m) => got.a.push(m.payload));
    const cb = b.c.channel(name).on('broadcast', { event: 'hello' }, (m) => got.b.push(m.payload));
    await subscribed(ca);
    await subscribed(cb);
    await ca.send({ type: 'broadcast', event: 'hello', payload: { from: 'v1' } });
    await cb.send({ type: 'broadcast', event: 'hello', payload: { from: 'v2' } });
    await waitFor(() => got.a.length === 1 && got.b.length === 1, 3000, 'both directions');
    assert.deepEqual([got.a[0], got.b[0]], [{ from: 'v2' }, { from: 'v1' }]);
    await a.c.removeAllChannels();
    await b.c.removeAllChannels();
  });

  test('presence: track, sync, join; a dropped socket leaves', async () => {
    const transport = trackedTransport();
    const [a, b] = [await user({ realtime: { transport: transport.Tracked } }), await user()];
    const name = `pres-${Date.now()}`;
    const leaves = [];
    const cb = b.c.channel(name, { config: { presence: { key: b.id } } })
      .on('presence', { event: 'sync' }, () => {})
      .on('presence', { event: 'leave' }, (e) => leaves.push(e.key));
    await subscribed(cb);
    await cb.track({ userId: b.id, displayName: 'B' });
    const ca = a.c.channel(name, { config: { presence: { key: a.id } } }).on('presence', { event: 'sync' }, () => {});
    await subscribed(ca);
    await ca.track({ userId: a.id, displayName: 'A' });
    await waitFor(() => Object.keys(cb.presenceState()).length === 2, 3000, 'both present for B');
    await waitFor(() => Object.keys(ca.presenceState()).length === 2, 3000, 'both present for A (state after join)');
    assert.equal(ca.presenceState()[b.id][0].displayName, 'B');
    // Drop A's socket without leaving the channel.
    transport.sockets.forEach((s) => s.terminate());
    await waitFor(() => leaves.includes(a.id), 4000, 'leave after the socket dropped');
    assert.deepEqual(Object.keys(cb.presenceState()), [b.id]);
    await b.c.removeAllChannels();
    await a.c.removeAllChannels();
  });
});

describe('database changes', () => {
  test('filtered changes reach the row\'s reader only', async () => {
    const [a, b] = [await user(), await user()];
    const events = { a: [], b: [], bAll: [] };
    const ca = a.c.channel(`db-a-${Date.now()}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'user_brushes', filter: `user_id=eq.${a.id}` }, (p) => events.a.push(p));
    const cb = b.c.channel(`db-b-${Date.now()}`)
      .on('postgres_changes', { event: '*', schema: 'public', table: 'user_brushes' }, (p) => events.bAll.push(p))
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'user_brushes', filter: `user_id=eq.${a.id}` }, (p) => events.b.push(p));
    await subscribed(ca);
    await subscribed(cb);
    const { data: row } = await a.c.from('user_brushes').insert({ user_id: a.id, name: 'watched', settings: { size: 3 } }).select().single();
    await a.c.from('user_brushes').update({ name: 'renamed' }).eq('id', row.id);
    await a.c.from('user_brushes').delete().eq('id', row.id);
    await waitFor(() => events.a.length === 3, 3000, 'three changes for the owner');
    assert.deepEqual(events.a.map((e) => e.eventType), ['INSERT', 'UPDATE', 'DELETE']);
    assert.deepEqual(events.a[0].new.settings, { size: 3 });
    assert.equal(events.a[1].new.name, 'renamed');
    assert.equal(events.a[2].old.id, row.id);
    const { data: mine } = await b.c.from('user_brushes').insert({ user_id: b.id, name: 'b own' }).select().single();
    await waitFor(() => events.bAll.length === 1, 3000, 'B sees its own row');
    assert.equal(events.bAll[0].new.id, mine.id);
    await sleep(300);
    assert.equal(events.b.length, 0, 'B never receives A\'s rows');
    await a.c.removeAllChannels();
    await b.c.removeAllChannels();
  });

  test('a slow transaction\'s change is delivered after a faster one, in commit order', async () => {
    const a = await user();
    const seen = [];
    const ch = a.c.channel(`db-order-${Date.now()}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'sketches', filter: `user_id=eq.${a.id}` }, (p) => seen.push(p.new.title));
    await subscribed(ch);
    // The slow one takes its outbox number first and commits last.
    const slow = psql(`begin; insert into public.sketches (user_id, title, width, height) values ('${a.id}', 'slow', 1, 1); select pg_sleep(1.5); commit;`);
    await sleep(500);
    for (const title of ['fast 1', 'fast 2']) await a.c.from('sketches').insert({ user_id: a.id, title, width: 1, height: 1 });
    await slow;
    await a.c.from('sketches').insert({ user_id: a.id, title: 'after', width: 1, height: 1 });
    await waitFor(() => seen.length === 4, 4000, 'all four inserts');
    assert.deepEqual(seen, ['fast 1', 'fast 2', 'slow', 'after']);
    await a.c.removeAllChannels();
  });

  test('a filter on another value stays quiet', async () => {
    const a = await user();
    const seen = [];
    const ch = a.c.channel(`db-f-${Date.now()}`)
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'sketches', filter: 'id=eq.00000000-0000-0000-0000-000000000000' }, (p) => seen.push(p));
    await subscribed(ch);
    const { data: s } = await a.c.from('sketches').insert({ user_id: a.id, title: 't', width: 1, height: 1 }).select('id').single();
    await a.c.from('sketches').update({ title: 'u' }).eq('id', s.id);
    await sleep(400);
    assert.equal(seen.length, 0);
    await a.c.removeAllChannels();
  });
});

describe('socket basics', () => {
  const socketUrl = (apikey) => `${url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${apikey}&vsn=2.0.0`;

  test('heartbeats are answered with their ref; an unknown key cannot connect', async () => {
    const ws = new WebSocket(socketUrl(key));
    await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
    const reply = new Promise((resolve) => ws.once('message', (data) => resolve(JSON.parse(data.toString()))));
    ws.send(JSON.stringify([null, '42', 'phoenix', 'heartbeat', {}]));
    assert.deepEqual(await reply, [null, '42', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);
    ws.close();
    const bad = new WebSocket(socketUrl('sb_publishable_wrong'));
    const status = await new Promise((resolve) => bad.once('unexpected-response', (req, res) => resolve(res.statusCode)).once('open', () => resolve('open')));
    assert.equal(status, 401);
  });
});

// Restarts the server and the database: run last, one file at a time.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root, url, key, user, api, subscribed, waitFor, sleep } from './helpers.js';

// Asynchronous, so that the client's own timers (keep-alive expiry) run while
// the database stops or starts, as they would in a running program.
const backend = (command) => promisify(execFile)(path.join(root, 'scripts/backend.sh'), [command]);

async function restartServer() {
  const pid = Number(readFileSync(path.join(root, '.pennymoth-local/server.pid'), 'utf8'));
  process.kill(pid, 'SIGTERM');
  await waitFor(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, 10000, 'server exit');
  await backend('start');
}

describe('bad requests', () => {
  test('malformed JSON is refused with a clear error everywhere', async () => {
    const u = await user();
    const headers = { apikey: key, Authorization: `Bearer ${u.token}`, 'Content-Type': 'application/json' };
    const rest = await fetch(`${url}/rest/v1/sketches`, { method: 'POST', headers, body: '{"title": "x",' });
    assert.equal(rest.status, 400);
    assert.equal((await rest.json()).code, 'PGRST102');
    const web = await fetch(`${url}/api/desktop/live-session`, { method: 'POST', headers, body: 'not json' });
    assert.equal(web.status, 400);
    assert.ok((await web.json()).error);
    const auth = await fetch(`${url}/auth/v1/signup`, { method: 'POST', headers, body: '[1,2' });
    assert.equal(auth.status, 400);
  });

  test('an oversized body is refused, and the server keeps serving', async () => {
    const u = await user();
    const huge = JSON.stringify({ title: 'x'.repeat(33 * 1024 * 1024) });
    const res = await fetch(`${url}/rest/v1/sketches`, {
      method: 'POST',
      headers: { apikey: key, Authorization: `Bearer ${u.token}`, 'Content-Type': 'application/json' },
      body: huge,
    }).catch((e) => ({ status: 'closed', e }));
    assert.ok(res.status === 413 || res.status === 'closed', `got ${res.status}`);
    const after = await u.c.from('sketches').select('id');
    assert.equal(after.error, null);
  });
});

describe('restarts', () => {
  test('clients reconnect and resubscribe after the server restarts', async () => {
    const [a, b] = [await user(), await user()];
    const name = `restart-${Date.now()}`;
    const states = { a: [], b: [] };
    const got = [];
    const changes = [];
    const ca = a.c.channel(name);
    const cb = b.c.channel(name)
      .on('broadcast', { event: 'ping' }, (m) => got.push(m.payload.n))
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'user_brushes', filter: `user_id=eq.${b.id}` }, (p) => changes.push(p.new.name));
    ca.subscribe((s) => states.a.push(s));
    cb.subscribe((s) => states.b.push(s));
    await waitFor(() => states.a.includes('SUBSCRIBED') && states.b.includes('SUBSCRIBED'), 3000, 'first join');

    await restartServer();
    const joined = (list) => list.filter((s) => s === 'SUBSCRIBED').length;
    await waitFor(() => joined(states.a) >= 2 && joined(states.b) >= 2, 20000, 'rejoin after restart');

    await ca.send({ type: 'broadcast', event: 'ping', payload: { n: 1 } });
    await waitFor(() => got.includes(1), 3000, 'broadcast after restart');
    await b.c.from('user_brushes').insert({ user_id: b.id, name: 'after restart' });
    await waitFor(() => changes.includes('after restart'), 3000, 'database change after restart');
    await a.c.removeAllChannels();
    await b.c.removeAllChannels();
  });

  test('a stopped database gives quick, clear errors; service resumes when it is back', async () => {
    const u = await user();
    const changes = [];
    const ch = u.c.channel(`dbdown-${Date.now()}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'user_fonts', filter: `user_id=eq.${u.id}` }, (p) => changes.push(p.new.name));
    await subscribed(ch);
    await backend('db-stop');
    try {
      const started = Date.now();
      const rest = await u.c.from('sketches').select('id');
      assert.equal(rest.status, 503);
      assert.equal(rest.error.code, 'PGRST000');
      assert.match(rest.error.message, /database/i);
      const web = await api(u.token, '/api/desktop/inbox', { action: 'list' });
      assert.equal(web.status, 503);
      assert.match(web.body.error, /database/);
      const health = await fetch(`${url}/health`);
      assert.equal(health.status, 503);
      assert.ok(Date.now() - started < 15000, 'answers come without hanging');
    } finally {
      await backend('db-start');
    }
    const back = await u.c.from('sketches').select('id');
    assert.equal(back.error, null, 'the first request after the restart already works');
    await sleep(1500); // the change feed reconnects on its own
    await u.c.from('user_fonts').insert({ user_id: u.id, name: 'back again', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k' });
    await waitFor(() => changes.includes('back again'), 5000, 'changes flow again');
    await u.c.removeAllChannels();
  });
});

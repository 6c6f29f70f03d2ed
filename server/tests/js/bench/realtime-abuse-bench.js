// Loopback figures for abusive realtime clients (bounded; prints figures,
// asserts nothing):
//   1. One socket that stops reading while a peer broadcasts SLOW_MB of
//      256 KB payloads to its channel: the server's resident-memory growth
//      (peak minus before) and whether the socket was closed.
//   2. One socket sending JOINS joins of random `live:session:` topics while
//      WATCHERS other sockets send a heartbeat every 100 ms: the watchers'
//      heartbeat round trip (p50, p99, max) during the flood.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import { user, subscribed, sleep, url, key, root } from '../tests/helpers.js';

const SLOW_MB = Number(process.env.BENCH_SLOW_MB ?? 200);
const JOINS = Number(process.env.BENCH_JOINS ?? 40000);
const WATCHERS = Number(process.env.BENCH_WATCHERS ?? 5);
const wsUrl = `${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=2.0.0`;

function serverRssMb() {
  const pid = readFileSync(path.join(root, '.pennymoth-local/server.pid'), 'utf8').trim();
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.replace(/\D+/g, '')) / 1024;
}

async function raw() {
  const ws = new WebSocket(wsUrl);
  await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  return ws;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function nonReader() {
  const [sender, reader] = [await user(), await user()];
  const name = `bench-slow-${Date.now()}`;
  const slow = await raw();
  let closed = false;
  slow.on('close', () => { closed = true; });
  slow.send(JSON.stringify(['1', '1', `realtime:${name}`, 'phx_join', { config: {}, access_token: reader.token }]));
  await sleep(300);
  slow._socket.pause();
  const ch = sender.c.channel(name);
  await subscribed(ch);
  const before = serverRssMb();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, serverRssMb()); }, 20);
  const chunk = 'x'.repeat(256 * 1024);
  for (let i = 0; i < SLOW_MB * 4; i++) await ch.send({ type: 'broadcast', event: 'big', payload: { i, chunk } });
  await sleep(1000);
  clearInterval(sampler);
  slow._socket.resume();
  await sleep(500);
  console.log(`non-reading socket: ${SLOW_MB} MB broadcast to it; server RSS ${before.toFixed(1)} MB -> peak ${peak.toFixed(1)} MB (growth ${(peak - before).toFixed(1)} MB); socket closed by the server: ${closed}`);
  slow.terminate();
  await sender.c.removeAllChannels();
}

async function joinFlood() {
  const u = await user();
  const watchers = await Promise.all(Array.from({ length: WATCHERS }, raw));
  const rtts = [];
  let ref = 0;
  const timers = watchers.map((ws) => {
    const sent = new Map();
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const f = JSON.parse(data.toString());
      if (f[2] === 'phoenix' && sent.has(f[1])) {
        rtts.push(performance.now() - sent.get(f[1]));
        sent.delete(f[1]);
      }
    });
    return setInterval(() => {
      const r = String(++ref);
      sent.set(r, performance.now());
      ws.send(JSON.stringify([null, r, 'phoenix', 'heartbeat', {}]));
    }, 100);
  });
  await sleep(2000);
  const quiet = rtts.splice(0).sort((a, b) => a - b);
  console.log(`heartbeats of ${WATCHERS} sockets before the flood (${quiet.length}): p50 ${pct(quiet, 0.5).toFixed(1)} ms, p99 ${pct(quiet, 0.99).toFixed(1)} ms`);
  const attacker = await raw();
  let dropped = false;
  attacker.on('close', () => { dropped = true; });
  const reasons = new Map();
  let replies = 0;
  attacker.on('message', (data, isBinary) => {
    if (isBinary) return;
    const f = JSON.parse(data.toString());
    if (f[3] !== 'phx_reply') return;
    replies++;
    const why = f[4].status === 'ok' ? 'ok' : f[4].response.reason.replace(/live:session:.*/, 'live:session:…');
    reasons.set(why, (reasons.get(why) ?? 0) + 1);
  });
  await sleep(500);
  const before = serverRssMb();
  const started = performance.now();
  for (let i = 0; i < JOINS; i++) {
    attacker.send(JSON.stringify([String(i), String(i), `realtime:live:session:${randomUUID()}`, 'phx_join', { config: {}, access_token: u.token }]));
    if (i % 1000 === 999) await sleep(1);
  }
  const deadline = Date.now() + 60000;
  while (replies < JOINS && !dropped && Date.now() < deadline) await sleep(50);
  const took = performance.now() - started;
  await sleep(300);
  timers.forEach(clearInterval);
  const sorted = rtts.slice().sort((a, b) => a - b);
  console.log(`${JOINS} joins on one socket: ${replies} answered, attacker ${dropped ? 'dropped by the server' : 'still connected'} after ${(took / 1000).toFixed(1)} s; server RSS +${(serverRssMb() - before).toFixed(1)} MB; answers: ${[...reasons].map(([k, v]) => `${v} ${k}`).join(', ')}`);
  console.log(`other sockets' heartbeats meanwhile (${sorted.length}): p50 ${pct(sorted, 0.5).toFixed(1)} ms, p99 ${pct(sorted, 0.99).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`);
  attacker.terminate();
  watchers.forEach((w) => w.terminate());
}

await nonReader();
await joinFlood();
process.exit(0);

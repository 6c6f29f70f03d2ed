// Loopback figures under attack: one signed-in user reads one row by id,
// first alone, then while ATTACKERS parallel clients send wrong-password
// sign-ins for SECONDS. Each attacker comes from its own loopback address
// (127.0.1.x) and guesses at made-up addresses, so neither the per-address nor
// the per-account limit stops all of them: the hashing itself is the load.
// Bounded in count and time, loopback only; prints figures, asserts nothing.
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { url, key, user, sleep } from '../tests/helpers.js';

const ATTACKERS = Number(process.env.BENCH_ATTACKERS ?? 64);
const SECONDS = Math.min(Number(process.env.BENCH_SECONDS ?? 10), 60);
const READ_INTERVAL_MS = Number(process.env.BENCH_READ_INTERVAL_MS ?? 20);
const { hostname, port } = new URL(url);
if (!['127.0.0.1', 'localhost'].includes(hostname)) throw new Error('the bench runs against a loopback server only');

function post(pathName, body, from) {
  return new Promise((resolve) => {
    const data = JSON.stringify(body);
    const req = http.request(
      { host: hostname, port, method: 'POST', path: pathName, localAddress: from, agent: false,
        headers: { apikey: key, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('error', () => resolve(0));
    req.end(data);
  });
}

async function readLoop(victim, rowId, until) {
  const times = [];
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  while (performance.now() < until) {
    const started = performance.now();
    await new Promise((resolve) => {
      const req = http.get(
        { host: hostname, port, path: `/rest/v1/sketches?select=id,title&id=eq.${rowId}`, agent,
          headers: { apikey: key, Authorization: `Bearer ${victim.token}` } },
        (res) => {
          res.resume();
          res.on('end', resolve);
        },
      );
      req.on('error', resolve);
    });
    times.push(performance.now() - started);
    await sleep(READ_INTERVAL_MS);
  }
  agent.destroy();
  return times;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `${sorted.length} reads, median ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
}

const victim = await user();
const { data: row } = await victim.c.from('sketches').insert({ user_id: victim.id, title: 'bench', width: 64, height: 64 }).select('id').single();

const quiet = await readLoop(victim, row.id, performance.now() + 3000);
console.log(`alone:            ${summary(quiet)}`);

const statuses = new Map();
let stop = false;
const attackers = Array.from({ length: ATTACKERS }, async (_, i) => {
  const from = `127.0.1.${i + 1}`;
  while (!stop) {
    const status = await post('/auth/v1/token?grant_type=password', { email: `x${randomBytes(6).toString('hex')}@example.test`, password: 'wrong guess' }, from);
    statuses.set(status, (statuses.get(status) ?? 0) + 1);
  }
});
const flooded = await readLoop(victim, row.id, performance.now() + SECONDS * 1000);
stop = true;
console.log(`${ATTACKERS} attackers: ${summary(flooded)}`);
console.log(`sign-in answers during the flood: ${[...statuses].map(([s, n]) => `${s}: ${n}`).join(', ')}`);
// Attempts still queued for hashing are left to the server.
await Promise.race([Promise.all(attackers), sleep(100)]);
process.exit(0);

// Loopback figures for the local backend:
//   1. CLIENTS real-time clients in one channel, each broadcasting RATE small
//      messages a second for SECONDS: delivery latency (median, p99) and losses.
//   2. REST select of one row by id: requests per second.
// Bounded by its settings; prints figures, asserts nothing.
import { client, user, subscribed, sleep, url, key } from '../tests/helpers.js';

const CLIENTS = Number(process.env.BENCH_CLIENTS ?? 50);
const RATE = Number(process.env.BENCH_RATE ?? 30);
const SECONDS = Number(process.env.BENCH_SECONDS ?? 20);
const REST_SECONDS = Number(process.env.BENCH_REST_SECONDS ?? 10);
const REST_CONCURRENCY = Number(process.env.BENCH_REST_CONCURRENCY ?? 16);

const now = () => performance.timeOrigin + performance.now();

// Receiving ~70 000 messages a second is more than one JavaScript thread of
// the real client can parse, so the clients are spread over PROCS processes;
// they share the machine's clock, so send times compare across them.
const PROCS = Number(process.env.BENCH_PROCS ?? 2);
const BUCKET_MS = 0.1;
const BUCKETS = 200000; // up to 20 s

async function clientProcess() {
  const { topic, count, offset, startAt } = JSON.parse(process.env.BENCH_CHILD);
  const hist = new Uint32Array(BUCKETS);
  let received = 0;
  const clients = [];
  for (let i = 0; i < count; i++) {
    const c = client();
    const ch = c.channel(topic, { config: { broadcast: { self: false } } }).on('broadcast', { event: 'tick' }, (m) => {
      received++;
      hist[Math.min(BUCKETS - 1, Math.floor((now() - m.payload.t) / BUCKET_MS))]++;
    });
    clients.push({ c, ch });
  }
  await Promise.all(clients.map(({ ch }) => subscribed(ch)));
  process.send({ ready: true });
  await new Promise((resolve) => process.once('message', resolve));
  let sent = 0;
  const interval = 1000 / RATE;
  const end = startAt + 1000 + SECONDS * 1000;
  await sleep(Math.max(0, startAt + 1000 - Date.now()));
  await Promise.all(clients.map(async ({ ch }, i) => {
    await sleep((interval * (offset + i)) / CLIENTS); // spread the senders over one period
    let next = now();
    while (Date.now() < end) {
      ch.send({ type: 'broadcast', event: 'tick', payload: { t: now(), x: 100, y: 200 } });
      sent++;
      next += interval;
      const wait = next - now();
      if (wait > 0) await sleep(wait);
    }
  }));
  await sleep(3000); // let the last messages arrive
  process.send({ sent, received, hist: Array.from(hist) });
  for (const { c } of clients) await c.removeAllChannels();
  process.exit(0);
}

async function realtime() {
  const { fork } = await import('node:child_process');
  const topic = `bench-${Date.now()}`;
  const startAt = Date.now() + 3000 + CLIENTS * 50;
  const children = [];
  let offset = 0;
  for (let p = 0; p < PROCS; p++) {
    const count = Math.floor(CLIENTS / PROCS) + (p < CLIENTS % PROCS ? 1 : 0);
    children.push(fork(new URL(import.meta.url).pathname, [], { env: { ...process.env, BENCH_CHILD: JSON.stringify({ topic, count, offset, startAt }) } }));
    offset += count;
  }
  const messages = (child) => new Promise((resolve) => child.once('message', resolve));
  await Promise.all(children.map(messages));
  children.forEach((c) => c.send('go'));
  const results = await Promise.all(children.map(messages));
  const hist = new Array(BUCKETS).fill(0);
  let sent = 0;
  let received = 0;
  for (const r of results) {
    sent += r.sent;
    received += r.received;
    r.hist.forEach((n, i) => (hist[i] += n));
  }
  const at = (p) => {
    const want = Math.ceil((p / 100) * received);
    let seen = 0;
    for (let i = 0; i < BUCKETS; i++) {
      seen += hist[i];
      if (seen >= want) return +((i + 1) * BUCKET_MS).toFixed(1);
    }
    return NaN;
  };
  const expected = sent * (CLIENTS - 1);
  return {
    clients: CLIENTS,
    processes: PROCS,
    ratePerClient: RATE,
    seconds: SECONDS,
    sent,
    sentPerSecond: Math.round(sent / SECONDS),
    expectedDeliveries: expected,
    received,
    lost: expected - received,
    latencyMs: { median: at(50), p99: at(99), max: at(100) },
  };
}

async function rest() {
  const u = await user();
  const { data } = await u.c.from('sketches').insert({ user_id: u.id, title: 'bench', width: 100, height: 100 }).select('id').single();
  const target = `${url}/rest/v1/sketches?select=id,title,width,height,updated_at&id=eq.${data.id}`;
  const headers = { apikey: key, Authorization: `Bearer ${u.token}`, Accept: 'application/vnd.pgrst.object+json' };
  let done = 0;
  let failed = 0;
  const end = Date.now() + REST_SECONDS * 1000;
  const started = now();
  await Promise.all(Array.from({ length: REST_CONCURRENCY }, async () => {
    while (Date.now() < end) {
      const res = await fetch(target, { headers });
      await res.arrayBuffer();
      if (res.status === 200) done++;
      else failed++;
    }
  }));
  const elapsed = (now() - started) / 1000;
  return { concurrency: REST_CONCURRENCY, seconds: +elapsed.toFixed(1), requests: done, failed, requestsPerSecond: Math.round(done / elapsed) };
}

if (process.env.BENCH_CHILD) {
  await clientProcess();
}
const rt = await realtime();
console.log('realtime broadcast', JSON.stringify(rt));
const r = await rest();
console.log('rest select by id', JSON.stringify(r));
process.exit(0);

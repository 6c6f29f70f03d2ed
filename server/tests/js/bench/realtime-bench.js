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

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

async function realtime() {
  const topic = `bench-${Date.now()}`;
  const latencies = [];
  let received = 0;
  const clients = [];
  for (let i = 0; i < CLIENTS; i++) {
    const c = client();
    const ch = c.channel(topic, { config: { broadcast: { self: false } } }).on('broadcast', { event: 'tick' }, (m) => {
      received++;
      latencies.push(now() - m.payload.t);
    });
    clients.push({ c, ch });
  }
  await Promise.all(clients.map(({ ch }) => subscribed(ch)));
  await sleep(500);

  let sent = 0;
  const interval = 1000 / RATE;
  const end = Date.now() + SECONDS * 1000;
  await Promise.all(clients.map(async ({ ch }, i) => {
    await sleep((interval * i) / CLIENTS); // spread the senders over one period
    let next = now();
    while (Date.now() < end) {
      ch.send({ type: 'broadcast', event: 'tick', payload: { t: now(), from: i, x: 100, y: 200 } });
      sent++;
      next += interval;
      const wait = next - now();
      if (wait > 0) await sleep(wait);
    }
  }));
  await sleep(2000); // let the last messages arrive
  const expected = sent * (CLIENTS - 1);
  latencies.sort((a, b) => a - b);
  for (const { c } of clients) await c.removeAllChannels();
  return {
    clients: CLIENTS,
    ratePerClient: RATE,
    seconds: SECONDS,
    sent,
    expectedDeliveries: expected,
    received,
    lost: expected - received,
    latencyMs: {
      median: +percentile(latencies, 50).toFixed(2),
      p99: +percentile(latencies, 99).toFixed(2),
      max: +(latencies.at(-1) ?? NaN).toFixed(2),
    },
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

const rt = await realtime();
console.log('realtime broadcast', JSON.stringify(rt));
const r = await rest();
console.log('rest select by id', JSON.stringify(r));
process.exit(0);

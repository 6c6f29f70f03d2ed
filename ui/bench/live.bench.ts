import { loadavg } from 'node:os';
import type { Page } from '@playwright/test';
import { backendMissing } from '../e2e/backend';
import { drag } from '../e2e/editorSketch';
import { expect, test } from '../e2e/fixtures';
import { converged, hostSession, joinByLink, newPeer, seesCursorOf } from '../e2e/livePeers';

const STROKES = 12;

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

// Both pages run on this machine, so their wall clocks (time origin plus
// the monotonic clock) agree to well under a millisecond.
type Stamp = { key: string; at: number; points: number };

/** Stamps every stroke event as the sender's engine hands it to the session. */
async function stampSends(page: Page): Promise<void> {
  await page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    const send = engine.collabBroadcast!;
    const counts = new Map<string, number>();
    const log: Stamp[] = [];
    (window as unknown as { __sent: Stamp[] }).__sent = log;
    engine.collabBroadcast = (event, payload) => {
      if (event.startsWith('stroke:')) {
        const id = String(payload.strokeId);
        const n = (counts.get(id) ?? 0) + 1;
        counts.set(id, n);
        const points = Array.isArray(payload.points) ? payload.points.length : payload.point ? 1 : 0;
        log.push({ key: `${id}#${n}`, at: performance.timeOrigin + performance.now(), points });
      }
      send(event, payload);
    };
  });
}

/** Stamps every stroke event once the receiving engine has applied it. */
async function stampApplies(page: Page): Promise<void> {
  await page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    const apply = engine.applyCollabStroke.bind(engine);
    const counts = new Map<string, number>();
    const log: Stamp[] = [];
    (window as unknown as { __applied: Stamp[] }).__applied = log;
    engine.applyCollabStroke = (message) => {
      apply(message);
      const id = String(message.payload.strokeId);
      const n = (counts.get(id) ?? 0) + 1;
      counts.set(id, n);
      log.push({ key: `${id}#${n}`, at: performance.timeOrigin + performance.now(), points: 0 });
    };
  });
}

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test('live: stroke event latency between two peers and bytes per stroke point', async ({ browser }, testInfo) => {
  const loadBefore = loadavg()[0]!;
  // What the host's socket sends for stroke events, frame by frame.
  const frames: number[] = [];
  const host = await newPeer(browser, testInfo, 'Bench host', {
    watch: (page) =>
      page.on('websocket', (socket) =>
        socket.on('framesent', ({ payload }) => {
          const text = typeof payload === 'string' ? payload : payload.toString('utf8');
          if (text.includes('stroke:')) frames.push(typeof payload === 'string' ? Buffer.byteLength(payload) : payload.length);
        }),
      ),
  });
  const guest = await newPeer(browser, testInfo, 'Bench guest');
  const link = await hostSession(host);
  await joinByLink(guest, link);
  await seesCursorOf(host, guest);
  await seesCursorOf(guest, host);

  await stampSends(host);
  await stampApplies(guest);
  await host.keyboard.press('n');
  for (let i = 0; i < STROKES; i++) {
    const y = 40 + i * 70;
    await drag(host, { x: 40, y }, { x: 600, y: y + 30 }, { steps: 40 });
  }
  await converged([host, guest], 60_000);

  const sent = await host.evaluate(() => (window as unknown as { __sent: Stamp[] }).__sent);
  const applied = await guest.evaluate(() => (window as unknown as { __applied: Stamp[] }).__applied);
  const appliedAt = new Map(applied.map((s) => [s.key, s.at]));
  const latencies = sent.flatMap((s) => (appliedAt.has(s.key) ? [appliedAt.get(s.key)! - s.at] : []));
  expect(latencies.length).toBeGreaterThan(0);
  const points = sent.reduce((sum, s) => sum + s.points, 0);
  const bytes = frames.reduce((sum, n) => sum + n, 0);

  console.log(`live bench: ${STROKES} strokes, ${sent.length} stroke events, ${points} points, load ${loadBefore.toFixed(1)}–${loadavg()[0]!.toFixed(1)}`);
  console.log(`  send → applied on the peer: median ${percentile(latencies, 50).toFixed(1)} ms, p95 ${percentile(latencies, 95).toFixed(1)} ms (${latencies.length} events matched)`);
  console.log(`  on the wire: ${bytes} bytes in ${frames.length} frames, ${(bytes / points).toFixed(1)} bytes per stroke point`);
});

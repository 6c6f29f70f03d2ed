import { loadavg } from 'node:os';
import type { Page } from '@playwright/test';
import { addUserBrush, backendMissing } from '../e2e/backend';
import { clientPoint } from '../e2e/editorSketch';
import { expect, test } from '../e2e/fixtures';
import { converged, emailOf, hostSession, joinByLink, newPeer, seesCursorOf } from '../e2e/livePeers';

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

// Both pages run on this machine, so their wall clocks (time origin plus
// the monotonic clock) agree to well under a millisecond. Every stroke point
// is stamped by its stroke id and its place in the stroke.
type Stamp = { key: string; at: number };
type Win = { __sent: Stamp[]; __applied: Stamp[] };

const pointsOf = (event: string, payload: Record<string, unknown>): number =>
  event === 'stroke:begin' ? 1 : Array.isArray(payload.points) ? payload.points.length : 0;

/** Stamps every point as the sender's engine hands it to the session, before any gathering. */
async function stampSends(page: Page): Promise<void> {
  await page.evaluate((count) => {
    const pointsIn = new Function(`return ${count}`)() as typeof pointsOf;
    const engine = window.__pennymothEngine!;
    const send = engine.collabBroadcast!;
    const counts = new Map<string, number>();
    (window as unknown as Win).__sent = [];
    engine.collabBroadcast = (event, payload) => {
      if (event.startsWith('stroke:')) {
        const id = String(payload.strokeId);
        const at = performance.timeOrigin + performance.now();
        for (let i = 0; i < pointsIn(event, payload); i++) {
          const n = counts.get(id) ?? 0;
          counts.set(id, n + 1);
          (window as unknown as Win).__sent.push({ key: `${id}#${n}`, at });
        }
      }
      send(event, payload);
    };
  }, pointsOf.toString());
}

/** Stamps every point once the receiving engine has applied the event that carried it. */
async function stampApplies(page: Page): Promise<void> {
  await page.evaluate((count) => {
    const pointsIn = new Function(`return ${count}`)() as typeof pointsOf;
    const engine = window.__pennymothEngine!;
    const apply = engine.applyCollabStroke.bind(engine);
    const counts = new Map<string, number>();
    (window as unknown as Win).__applied = [];
    engine.applyCollabStroke = (message) => {
      apply(message);
      const at = performance.timeOrigin + performance.now();
      const id = String(message.payload.strokeId);
      for (let i = 0; i < pointsIn(message.event, message.payload); i++) {
        const n = counts.get(id) ?? 0;
        counts.set(id, n + 1);
        (window as unknown as Win).__applied.push({ key: `${id}#${n}`, at });
      }
    };
  }, pointsOf.toString());
}

/**
 * One continuous stroke of about `seconds`, a zigzag across the sketch through
 * the real pointer, moving every 4 ms like a fast mouse or a pen: the moves are
 * not awaited one by one, so the browser gathers them into its frames as it
 * does a real device's (one pointer event per frame with the rest coalesced).
 */
async function drawFor(page: Page, seconds: number): Promise<void> {
  const origin = await clientPoint(page, 0, 0);
  const scale = (await clientPoint(page, 1, 0)).x - origin.x;
  const at = (x: number, y: number) => ({ x: origin.x + x * scale, y: origin.y + y * scale });
  const start = at(60, 60);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const moves: Array<Promise<void>> = [];
  const began = Date.now();
  for (let i = 1; Date.now() - began < seconds * 1000; i++) {
    // 4 document pixels a move along rows 40 px apart.
    const along = (i * 4) % 1680;
    const row = Math.floor((i * 4) / 1680);
    const x = along < 840 ? 60 + along : 900 - (along - 840);
    const p = at(x, 60 + ((row * 80 + (along < 840 ? 0 : 40)) % 880));
    moves.push(page.mouse.move(p.x, p.y));
    await new Promise((resolve) => setTimeout(resolve, 4));
  }
  await Promise.all(moves);
  await page.mouse.up();
}

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test('live: what a peer drawing continuously sends, and how soon the other applies it', async ({ browser }, testInfo) => {
  const loadBefore = loadavg()[0]!;
  const SECONDS = Number(process.env.PM_BENCH_LIVE_SECONDS ?? 4);
  // Every frame the host's socket sends, with its size and the moment it left.
  const frames: Array<{ at: number; bytes: number; stroke: boolean; pixels: boolean }> = [];
  const host = await newPeer(browser, testInfo, 'Bench host', {
    watch: (page) =>
      page.on('websocket', (socket) =>
        socket.on('framesent', ({ payload }) => {
          const text = typeof payload === 'string' ? payload : payload.toString('utf8');
          const bytes = typeof payload === 'string' ? Buffer.byteLength(payload) : payload.length;
          frames.push({ at: Date.now(), bytes, stroke: text.includes('stroke:'), pixels: text.includes('layer:pixels') });
        }),
      ),
  });
  const grainId = await addUserBrush(emailOf(host), { name: 'Grain', settings: { texture: 'grain', textureAmount: 100, spacing: 10 } });
  const guest = await newPeer(browser, testInfo, 'Bench guest');
  const link = await hostSession(host);
  await joinByLink(guest, link);
  await seesCursorOf(host, guest);
  await seesCursorOf(guest, host);
  await stampSends(host);
  await stampApplies(guest);

  const rows: string[] = [];
  for (const tool of ['pen', 'textured brush'] as const) {
    for (const windowMs of [0, 33]) {
      await host.evaluate((ms) => (window.__pennymothLive!.outgoing.windowMs = ms), windowMs);
      if (tool === 'pen') await host.keyboard.press('n');
      else {
        await host.keyboard.press('b');
        await host.evaluate(
          ({ id }) => {
            const engine = window.__pennymothEngine!;
            engine.brushId = id;
            engine.brushDefinition = { texture: 'grain', textureAmount: 100, spacing: 10 };
          },
          { id: grainId },
        );
      }
      await host.evaluate(() => {
        (window as unknown as Win).__sent.length = 0;
      });
      await guest.evaluate(() => {
        (window as unknown as Win).__applied.length = 0;
      });
      frames.length = 0;
      const began = Date.now();
      await drawFor(host, SECONDS);
      const ended = Date.now();
      await converged([host, guest], 60_000);

      const sent = await host.evaluate(() => (window as unknown as Win).__sent);
      const applied = await guest.evaluate(() => (window as unknown as Win).__applied);
      const appliedAt = new Map(applied.map((s) => [s.key, s.at]));
      const latencies = sent.flatMap((s) => (appliedAt.has(s.key) ? [appliedAt.get(s.key)! - s.at] : []));
      expect(latencies.length).toBe(sent.length);
      const strokeFrames = frames.filter((f) => f.stroke);
      const strokeBytes = strokeFrames.reduce((sum, f) => sum + f.bytes, 0);
      const during = frames.filter((f) => f.at >= began && f.at <= ended);
      const allBytes = during.reduce((sum, f) => sum + f.bytes, 0);
      const seconds = (ended - began) / 1000;
      expect(frames.filter((f) => f.pixels)).toHaveLength(0);
      rows.push(
        `| ${tool} | ${windowMs === 0 ? 'each event at once' : `${windowMs} ms window`} | ${sent.length} | ${strokeFrames.length} | ` +
          `${(strokeFrames.length / seconds).toFixed(1)} | ${(strokeBytes / sent.length).toFixed(1)} | ${(strokeBytes / seconds / 1024).toFixed(2)} | ` +
          `${(allBytes / seconds / 1024).toFixed(2)} | ${percentile(latencies, 50).toFixed(1)} | ${percentile(latencies, 95).toFixed(1)} |`,
      );
    }
  }

  console.log(`live bench: ${SECONDS} s of continuous drawing per row, load ${loadBefore.toFixed(1)}–${loadavg()[0]!.toFixed(1)}`);
  console.log('| Tool | Sending | Points | Stroke frames | Stroke frames/s | Bytes/point | Stroke KiB/s | All sent KiB/s | Point → applied, median ms | p95 ms |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  for (const row of rows) console.log(row);
});

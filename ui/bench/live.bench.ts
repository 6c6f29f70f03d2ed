import { loadavg } from 'node:os';
import type { Page } from '@playwright/test';
import { addUserBrush, backendMissing } from '../e2e/backend';
import { clientPoint } from '../e2e/editorSketch';
import { expect, test } from '../e2e/fixtures';
import { converged, emailOf, hostSession, joinByLink, layerHashes, newPeer, seesCursorOf } from '../e2e/livePeers';

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

// Every page runs on this machine, so their wall clocks (time origin plus
// the monotonic clock) agree to well under a millisecond. Every stroke point
// is known by its stroke id and its place in the stroke; stroke ids are
// unique across peers.
type Sent = { key: string; pointer: number; handed: number; wire?: number };
type Shown = { key: string; applied: number; shown?: number };
type Probe = { sent: Sent[]; shown: Shown[] };
type Win = { __probe: Probe };

const pointsOf = (event: string, payload: Record<string, unknown>): Array<{ time?: unknown }> =>
  event === 'stroke:begin'
    ? [(payload.point ?? {}) as { time?: unknown }]
    : Array.isArray(payload.points)
      ? (payload.points as Array<{ time?: unknown }>)
      : [];

/**
 * Follows every stroke point through one page, as sender and as receiver:
 * the pointer sample it came from (its own time stamp), the moment the engine
 * handed it to the session, the moment its frame left for the socket; and, for
 * peers' points, the moment the engine applied them and the end of the first
 * composite after that, which is what shows them.
 */
async function installProbe(page: Page): Promise<void> {
  await page.evaluate((source) => {
    const pointsIn = new Function(`return ${source}`)() as typeof pointsOf;
    const now = () => performance.timeOrigin + performance.now();
    const probe: Probe = { sent: [], shown: [] };
    (window as unknown as Win).__probe = probe;
    const keyer = () => {
      const counts = new Map<string, number>();
      return (id: string) => {
        const n = counts.get(id) ?? 0;
        counts.set(id, n + 1);
        return `${id}#${n}`;
      };
    };
    type Batch = { push: (e: string, p: Record<string, unknown>) => void; send: (e: string, p: Record<string, unknown>) => void };
    const outgoing = window.__pennymothLive!.outgoing as unknown as Batch;
    const handedKey = keyer();
    const wireKey = keyer();
    const byKey = new Map<string, Sent>();
    const push = outgoing.push;
    outgoing.push = (event, payload) => {
      if (event.startsWith('stroke:')) {
        const at = now();
        for (const point of pointsIn(event, payload)) {
          const time = typeof point.time === 'number' ? performance.timeOrigin + point.time : at;
          const entry = { key: handedKey(String(payload.strokeId)), pointer: time, handed: at };
          probe.sent.push(entry);
          byKey.set(entry.key, entry);
        }
      }
      push(event, payload);
    };
    const send = outgoing.send;
    outgoing.send = (event, payload) => {
      send(event, payload);
      if (!event.startsWith('stroke:')) return;
      const at = now();
      for (let i = pointsIn(event, payload).length; i > 0; i--) {
        const entry = byKey.get(wireKey(String(payload.strokeId)));
        if (entry) entry.wire = at;
      }
    };

    const inner = window.__pennymothEngine as unknown as { compositor: { render: (...a: unknown[]) => void } };
    const engine = window.__pennymothEngine!;
    const appliedKey = keyer();
    let waiting: Shown[] = [];
    const apply = engine.applyCollabStroke.bind(engine);
    engine.applyCollabStroke = (message) => {
      apply(message);
      const at = now();
      for (let i = pointsIn(message.event, message.payload).length; i > 0; i--) {
        const entry = { key: appliedKey(String(message.payload.strokeId)), applied: at };
        probe.shown.push(entry);
        waiting.push(entry);
      }
    };
    const render = inner.compositor.render.bind(inner.compositor);
    inner.compositor.render = (...a: unknown[]) => {
      render(...a);
      const at = now();
      for (const entry of waiting) entry.shown = at;
      waiting = [];
    };
  }, pointsOf.toString());
}

const resetProbe = (page: Page) =>
  page.evaluate(() => {
    const probe = (window as unknown as Win).__probe;
    probe.sent.length = 0;
    probe.shown.length = 0;
  });

const readProbe = (page: Page) => page.evaluate(() => (window as unknown as Win).__probe);

/**
 * Points as they were before rounding: each coordinate moved within its
 * 1/100 px cell and each time within its 1/10 ms, so they carry every digit
 * of a double again. Only the bytes on the wire are compared this way.
 */
const fullPrecision = (page: Page, on: boolean) =>
  page.evaluate((enabled) => {
    type Point = { x: number; y: number; pressure: number; time: number };
    type Inputs = { beginStroke: (p: Point, t: string) => void; addStrokePoints: (p: readonly Point[]) => void; __plain?: Inputs };
    const engine = window.__pennymothEngine! as unknown as Inputs;
    const plain = engine.__plain ?? { beginStroke: engine.beginStroke.bind(engine), addStrokePoints: engine.addStrokePoints.bind(engine) };
    engine.__plain = plain;
    const blur = (p: Point): Point => ({ ...p, x: p.x + (Math.random() - 0.5) / 100, y: p.y + (Math.random() - 0.5) / 100, time: p.time + (Math.random() - 0.5) / 10 });
    engine.beginStroke = enabled ? (p, t) => plain.beginStroke(blur(p), t) : plain.beginStroke;
    engine.addStrokePoints = enabled ? (points) => plain.addStrokePoints(points.map(blur)) : plain.addStrokePoints;
  }, on);

/**
 * One continuous stroke of about `seconds`, a zigzag across a band of the
 * sketch through the real pointer, moving every 4 ms like a fast mouse or a
 * pen: the moves are not awaited one by one, so the browser gathers them into
 * its frames as it does a real device's (one pointer event per frame with the
 * rest coalesced). Peers drawing at once keep to bands of their own, so their
 * strokes never cover the same pixels; the three-peer bands also keep to rows
 * of the core's 256-px tiles (see the README on strokes that share a tile).
 */
async function drawFor(page: Page, seconds: number, band = { top: 60, rows: 11 }): Promise<void> {
  const origin = await clientPoint(page, 0, 0);
  const scale = (await clientPoint(page, 1, 0)).x - origin.x;
  const at = (x: number, y: number) => ({ x: origin.x + x * scale, y: origin.y + y * scale });
  const start = at(60, band.top);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const moves: Array<Promise<void>> = [];
  const began = Date.now();
  for (let i = 1; Date.now() - began < seconds * 1000; i++) {
    // 4 document pixels a move along rows 40 px apart.
    const along = (i * 4) % 1680;
    const row = Math.floor((i * 4) / 1680);
    const x = along < 840 ? 60 + along : 900 - (along - 840);
    const p = at(x, band.top + (((row * 2 + (along < 840 ? 0 : 1)) % band.rows) * 40));
    moves.push(page.mouse.move(p.x, p.y));
    await new Promise((resolve) => setTimeout(resolve, 4));
  }
  await Promise.all(moves);
  await page.mouse.up();
}

const ms = (values: number[], p: number) => (values.length ? percentile(values, p).toFixed(1) : '—');

async function chooseTool(page: Page, tool: 'pen' | 'textured brush', grainId: string): Promise<void> {
  if (tool === 'pen') {
    await page.keyboard.press('n');
    return;
  }
  await page.keyboard.press('b');
  await page.evaluate((id) => {
    const engine = window.__pennymothEngine!;
    engine.brushId = id;
    engine.brushDefinition = { texture: 'grain', textureAmount: 100, spacing: 10 };
  }, grainId);
}

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test('live: what a peer drawing continuously sends, and how soon the others show it', async ({ browser }, testInfo) => {
  test.setTimeout(1_200_000);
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
  await installProbe(host);
  await installProbe(guest);

  // Two peers: the host draws, the guest watches.
  const rows: string[] = [];
  // A late joiner opens the sketch as auto-save last stored it: the third peer
  // joins only once the save after the last two-peer stroke is done.
  let drawnUntil = Infinity;
  const savedAfterDrawing = host.waitForResponse(
    (r) => Date.now() > drawnUntil && r.url().includes('/rest/v1/sketches') && r.request().method() !== 'GET' && r.ok(),
    { timeout: 0 },
  ).catch(() => null);
  const cases = [
    { tool: 'pen', windowMs: 0, full: false },
    { tool: 'pen', windowMs: 33, full: false },
    { tool: 'pen', windowMs: 33, full: true },
    { tool: 'textured brush', windowMs: 0, full: false },
    { tool: 'textured brush', windowMs: 33, full: false },
    { tool: 'textured brush', windowMs: 33, full: true },
  ] as const;
  for (const { tool, windowMs, full } of process.env.PM_BENCH_LIVE_THREE_ONLY ? [] : cases) {
    await host.evaluate((w) => (window.__pennymothLive!.outgoing.windowMs = w), windowMs);
    await chooseTool(host, tool, grainId);
    await fullPrecision(host, full);
    await resetProbe(host);
    await resetProbe(guest);
    frames.length = 0;
    const began = Date.now();
    await drawFor(host, SECONDS);
    const ended = Date.now();
    drawnUntil = ended;
    await converged([host, guest], 60_000);
    await fullPrecision(host, false);

    const { sent } = await readProbe(host);
    const { shown } = await readProbe(guest);
    const seen = new Map(shown.map((s) => [s.key, s]));
    const applied = sent.flatMap((s) => (seen.has(s.key) ? [seen.get(s.key)!.applied - s.handed] : []));
    const onScreen = sent.flatMap((s) => (seen.get(s.key)?.shown !== undefined ? [seen.get(s.key)!.shown! - s.pointer] : []));
    expect(applied.length).toBe(sent.length);
    const strokeFrames = frames.filter((f) => f.stroke);
    const strokeBytes = strokeFrames.reduce((sum, f) => sum + f.bytes, 0);
    const during = frames.filter((f) => f.at >= began && f.at <= ended);
    const allBytes = during.reduce((sum, f) => sum + f.bytes, 0);
    const seconds = (ended - began) / 1000;
    expect(frames.filter((f) => f.pixels)).toHaveLength(0);
    rows.push(
      `| ${tool} | ${windowMs === 0 ? 'each event at once' : `${windowMs} ms window`} | ${full ? 'full doubles' : 'rounded'} | ${sent.length} | ${strokeFrames.length} | ` +
        `${(strokeFrames.length / seconds).toFixed(1)} | ${(strokeBytes / sent.length).toFixed(1)} | ${(strokeBytes / seconds / 1024).toFixed(2)} | ` +
        `${(allBytes / seconds / 1024).toFixed(2)} | ${ms(applied, 50)} | ${ms(applied, 95)} | ${ms(onScreen, 50)} | ${ms(onScreen, 95)} |`,
    );
  }
  const loadMid = loadavg()[0]!;

  // Three peers, each drawing in a band of its own at the same time.
  const third = await newPeer(browser, testInfo, 'Bench third');
  if (drawnUntil !== Infinity) await Promise.race([savedAfterDrawing, new Promise((resolve) => setTimeout(resolve, 30_000))]);
  await joinByLink(third, link);
  const peers = [host, guest, third];
  for (const from of peers) for (const to of peers) if (from !== to) await seesCursorOf(from, to);
  await installProbe(third);
  const names = ['host', 'guest', 'third'];
  const threeRows: string[] = [];
  const parts: string[] = [];
  const identical: string[] = [];
  for (const tool of ['pen', 'textured brush'] as const) {
    for (const windowMs of [0, 33]) {
      for (const page of peers) {
        await page.evaluate((w) => (window.__pennymothLive!.outgoing.windowMs = w), windowMs);
        await chooseTool(page, tool, grainId);
        await resetProbe(page);
      }
      await Promise.all(peers.map((page, i) => drawFor(page, SECONDS, { top: 24 + i * 256, rows: 6 })));
      // Every receiver has every other peer's points before the layers are compared.
      let probes: Probe[] = [];
      const missing = async () => {
        probes = await Promise.all(peers.map(readProbe));
        const keys = probes.map((p) => new Set(p.sent.map((s) => s.key)));
        return probes.map((p, i) => keys.reduce((n, k, j) => n + (j === i ? 0 : k.size), 0) - p.shown.length);
      };
      await expect.poll(missing, { timeout: 60_000 }).toEqual([0, 0, 0]);
      // Every event has arrived everywhere; layers that still differ are reported, not waited for.
      const hashes = await Promise.all(peers.map(async (page) => (await layerHashes(page)).join()));
      const agree = hashes.map((h) => names.filter((_, j) => hashes[j] === h).join(' = '));
      const sent = new Map(probes.flatMap((p) => p.sent.map((s) => [s.key, s] as const)));
      const label = `${tool}, ${windowMs === 0 ? 'each event at once' : `${windowMs} ms window`}`;
      const all: number[] = [];
      const split = { input: [] as number[], gather: [] as number[], travel: [] as number[], show: [] as number[] };
      probes.forEach((probe, i) => {
        const own = new Set(probe.sent.map((s) => s.key));
        const mine = probe.shown.filter((s) => !own.has(s.key) && sent.has(s.key));
        expect(mine.length).toBe(sent.size - own.size);
        const latencies = mine.flatMap((s) => (s.shown === undefined ? [] : [s.shown - sent.get(s.key)!.pointer]));
        all.push(...latencies);
        for (const s of mine) {
          const from = sent.get(s.key)!;
          split.input.push(from.handed - from.pointer);
          if (from.wire !== undefined) {
            split.gather.push(from.wire - from.handed);
            split.travel.push(s.applied - from.wire);
          }
          if (s.shown !== undefined) split.show.push(s.shown - s.applied);
        }
        threeRows.push(`| ${label} | ${names[i]} | ${mine.length} | ${mine.length - latencies.length} | ${ms(latencies, 50)} | ${ms(latencies, 95)} |`);
      });
      threeRows.push(`| ${label} | all three | ${all.length} | — | ${ms(all, 50)} | ${ms(all, 95)} |`);
      identical.push(`${label}: ${[...new Set(agree)].join(', ')}`);
      parts.push(
        `| ${label} | ${ms(split.input, 50)} / ${ms(split.input, 95)} | ${ms(split.gather, 50)} / ${ms(split.gather, 95)} | ` +
          `${ms(split.travel, 50)} / ${ms(split.travel, 95)} | ${ms(split.show, 50)} / ${ms(split.show, 95)} |`,
      );
    }
  }

  console.log(`live bench: ${SECONDS} s of continuous drawing per row; load ${loadBefore.toFixed(1)}–${loadMid.toFixed(1)} (two peers), –${loadavg()[0]!.toFixed(1)} (three)`);
  console.log('Two peers, the host drawing:');
  console.log('| Tool | Sending | Numbers | Points | Stroke frames | Stroke frames/s | Bytes/point | Stroke KiB/s | All sent KiB/s | Handed → applied, median ms | p95 ms | Pointer → shown, median ms | p95 ms |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const row of rows) console.log(row);
  console.log('Three peers, all drawing at once: pointer event on the sender → end of the composite that shows the point on each receiver');
  console.log('| Tool, sending | Receiver | Points received | Not composited | Median ms | p95 ms |');
  console.log('|---|---|---|---|---|---|');
  for (const row of threeRows) console.log(row);
  console.log('Where the time goes, median / p95 ms: pointer → handed to the session, handed → on the socket, on the socket → applied by the receiver, applied → composited');
  console.log('| Tool, sending | Pointer → handed | Gathering | Server and receiver queue | Receiver composite |');
  console.log('|---|---|---|---|---|');
  for (const row of parts) console.log(row);
  console.log('Peers whose layers are byte-identical once every event has arrived:');
  for (const line of identical) console.log(`- ${line}`);
});

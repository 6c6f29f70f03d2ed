// The view-only page of a 10-layer 4K account sketch on loopback: time to the
// page's first byte, and to the picture fully received (page, then its still),
// for the first view right after a save that changed one layer (as an editor's
// auto-save after a stroke does), right after a save that changed every layer,
// a few seconds after a save, and for later views. Prints figures, asserts
// nothing.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root, url, user } from '../tests/helpers.js';
import { pngDataUrl, withNote } from '../tests/png.js';

const WIDTH = 3840;
const HEIGHT = 2160;
const LAYERS = 10;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
if (!['127.0.0.1', 'localhost'].includes(new URL(url).hostname)) throw new Error('the bench runs against a loopback server only');

// A painted layer: a band of colour with soft edges and a patch of noise, transparent elsewhere.
function layer(i) {
  const noise = randomBytes(512 * 512 * 4);
  return pngDataUrl(WIDTH, HEIGHT, (x, y) => {
    if (i === 0) return [255, 255, 255, 255];
    const d = Math.abs(x - y * 1.5 - i * 300);
    if (d < 120) return [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256, Math.max(0, 255 - d * 2)];
    const nx = x - i * 300;
    const ny = y - 800;
    if (nx >= 0 && nx < 512 && ny >= 0 && ny < 512) {
      const o = (ny * 512 + nx) * 4;
      return [noise[o], noise[o + 1], noise[o + 2], 255];
    }
    return [0, 0, 0, 0];
  });
}

async function viewOnce(token) {
  const start = performance.now();
  const page = await fetch(`${url}/view/${token}`);
  const firstByte = performance.now() - start;
  const html = await page.text();
  const src = /src="([^"]+)"/.exec(html)[1].replaceAll('&amp;', '&');
  const still = await fetch(`${url}${src}`);
  const bytes = (await still.arrayBuffer()).byteLength;
  return { firstByte, picture: performance.now() - start, pageBytes: html.length, stillBytes: bytes };
}

const u = await user();
console.log(`making ${LAYERS} layers of ${WIDTH} × ${HEIGHT}…`);
const layers = Array.from({ length: LAYERS }, (_, i) => ({ id: `layer-${i + 1}`, name: `L${i}`, visible: true, opacity: i === 0 ? 100 : 80, isBackground: i === 0, data: layer(i) }));
const canvas = JSON.stringify({ __v: 1, layers });
const { data: sketch, error } = await u.c.from('sketches').insert({ user_id: u.id, title: 'Bench', width: WIDTH, height: HEIGHT, canvas_data: canvas }).select('id').single();
if (error) throw new Error(error.message);
const token = randomBytes(16).toString('hex');
await u.c.from('sketch_public_links').insert({ sketch_id: sketch.id, user_id: u.id, token, enabled: true });

// On a busy machine wall time says little; the server's own CPU time says what a view costs.
function serverCpuMs() {
  try {
    const pid = readFileSync(path.join(root, '.pennymoth-local/server.pid'), 'utf8').trim();
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime + stime, in clock ticks of 10 ms
  } catch {
    return NaN;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cold = [];
const allNew = [];
const settled = [];
const warm = [];
let stamp = 0;
// A save writes the document with some layers' bytes changed (same pixels,
// other bytes: the server cannot tell them from a stroke) and gives a new
// version; the CPU figure runs from the save to the picture received.
const save = (changed) => {
  stamp += 1;
  const doc = JSON.stringify({ __v: 1, layers: layers.map((l, i) => (changed.includes(i) ? { ...l, data: withNote(l.data, `save ${stamp}`) } : l)) });
  return u.c.from('sketches').update({ canvas_data: doc, updated_at: new Date(Date.now() + stamp * 1000).toISOString() }).eq('id', sketch.id);
};
const every = layers.map((_, i) => i);
for (let run = 0; run < RUNS; run++) {
  let cpu0 = serverCpuMs();
  await save([1 + (run % (LAYERS - 1))]);
  cold.push({ ...(await viewOnce(token)), cpu: serverCpuMs() - cpu0 });
  const cpu1 = serverCpuMs();
  warm.push({ ...(await viewOnce(token)), cpu: serverCpuMs() - cpu1 });
  cpu0 = serverCpuMs();
  await save(every);
  allNew.push({ ...(await viewOnce(token)), cpu: serverCpuMs() - cpu0 });
  await save([1 + ((run + 1) % (LAYERS - 1))]);
  await sleep(3000);
  settled.push(await viewOnce(token));
}
const ms = (v) => `${v.toFixed(1)} ms`;
console.log(`sketch document ${(canvas.length / 1048576).toFixed(1)} MiB; page ${warm[0].pageBytes} bytes; still ${(warm[0].stillBytes / 1024).toFixed(0)} KiB`);
const line = (what, rs) => `${what} (median of ${RUNS}): first byte ${ms(median(rs.map((r) => r.firstByte)))}, picture received ${ms(median(rs.map((r) => r.picture)))} (worst ${ms(Math.max(...rs.map((r) => r.picture)))})`;
console.log(`${line('first view at once after a save of one changed layer', cold)}; server CPU from the save ${ms(median(cold.map((r) => r.cpu)))}`);
console.log(`${line('first view at once after a save of every layer changed', allNew)}; server CPU from the save ${ms(median(allNew.map((r) => r.cpu)))}`);
console.log(line('first view 3 s after a save', settled));
console.log(`later views (median of ${RUNS}): first byte ${ms(median(warm.map((r) => r.firstByte)))}, picture received ${ms(median(warm.map((r) => r.picture)))}; server CPU ${ms(median(warm.map((r) => r.cpu)))}`);
console.log(`load average while measuring: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);

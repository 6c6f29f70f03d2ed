// Frame times of the real window. First a bare full-window 2D canvas takes a
// short stroke every animation frame for a few seconds (what the window can
// do at best); then, against the local backend, a 2-second pen-like stroke
// of real X pointer input (xdotool) goes across a 4K computer sketch in the
// editor, and the bench prints the frame gaps during the stroke, the time
// from each pointer move to the end of the frame that shows it, the CPU the
// window's processes spent per frame, and whether the idle editor keeps any
// animation running. Prints figures; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" node window_frames.mjs <pennymoth> <WebKitWebDriver> [backend.json]
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { button, elements, eventually, hasXdotool, openWindow, signUpAndOpenComputerSketch, sleep, xdotool } from "../e2e/webdriver.mjs";

const [binary, driverBinary, settingsPath = new URL("../../../.pennymoth-local/backend.json", import.meta.url).pathname] =
  process.argv.slice(2);
if (!binary || !driverBinary) {
  console.error("usage: window_frames.mjs <pennymoth> <WebKitWebDriver> [backend.json]");
  process.exit(2);
}

const page = await openWindow(binary, driverBinary);
const { inPage } = page;
const result = await inPage(`
  const canvas = document.createElement("canvas");
  canvas.width = innerWidth;
  canvas.height = innerHeight;
  canvas.style.cssText = "position:fixed;inset:0;z-index:99999";
  document.body.appendChild(canvas);
  const g = canvas.getContext("2d");
  const gaps = [];
  let last = performance.now();
  const end = last + 4000;
  let x = 0;
  await new Promise((resolve) => {
    const frame = (now) => {
      gaps.push(now - last);
      last = now;
      g.strokeStyle = "rgba(20,20,20,0.6)";
      g.lineWidth = 12;
      g.beginPath();
      for (let i = 0; i < 16; i++) g.lineTo((x += 7) % canvas.width, 200 + 150 * Math.sin(x / 60) + i);
      g.stroke();
      if (now < end) requestAnimationFrame(frame); else resolve();
    };
    requestAnimationFrame(frame);
  });
  canvas.remove();
  gaps.shift();
  const sorted = [...gaps].sort((a, b) => a - b);
  return { frames: gaps.length, median: sorted[sorted.length >> 1], mean: gaps.reduce((a, b) => a + b, 0) / gaps.length };
`);
if (!result || !result.frames) {
  console.log(`no frames measured: ${JSON.stringify(result)}`);
} else {
  console.log(
    `bare canvas: frames ${result.frames} in 4 s; median ${result.median.toFixed(1)} ms, mean ${result.mean.toFixed(1)} ms between frames` +
      ` (WEBKIT_DISABLE_DMABUF_RENDERER=${process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? "unset"})`,
  );
}

if (!existsSync(settingsPath) || !hasXdotool()) {
  console.log(`editor stroke: skipped (needs ${settingsPath} from scripts/backend.sh start, and xdotool)`);
  process.exit(0);
}

const ui = elements(page);
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const ms = (value) => `${value.toFixed(1)} ms`;

// CPU time (user + system) of every process under the driver: the program
// and the web engine's helpers, by command name.
const TICK_MS = 10;
function cpuByName() {
  const procs = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      procs.set(Number(name), { comm, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // Gone while listed.
    }
  }
  const driverPid = page.children.find((child) => child.spawnfile === driverBinary)?.pid;
  const under = new Set([driverPid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, proc] of procs) {
      if (!under.has(pid) && under.has(proc.ppid)) {
        under.add(pid);
        grew = true;
      }
    }
  }
  const out = {};
  for (const pid of under) {
    const proc = procs.get(pid);
    if (!proc || pid === driverPid) continue;
    out[proc.comm] = (out[proc.comm] ?? 0) + proc.ticks * TICK_MS;
  }
  return out;
}

// A 4K sketch kept on the computer, for a fresh account.
await signUpAndOpenComputerSketch(ui, { emailPrefix: "bench-frames", size: "4K", openTimeoutMs: 60000 });
await eventually("the sketch to open", async () => (await ui.find(`//*[@role='status' and normalize-space()='Opening sketch…']`)).length === 0, 60000);
const engineSize = await inPage(`const e = window.__pennymothEngine; return e ? [e.width, e.height] : null;`);

// Frame starts (animation frame callbacks) and frame ends (a message posted
// from the callback runs after that frame's rendering), on the wall clock.
const canvas = await inPage(`
  const rec = { moves: [], starts: [], ends: [], run: true };
  window.__benchFrames = rec;
  const wall = () => performance.timeOrigin + performance.now();
  document.addEventListener("pointermove", () => rec.moves.push(wall()), true);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => rec.ends.push(wall());
  const frame = () => {
    rec.starts.push(wall());
    channel.port2.postMessage(0);
    if (rec.run) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const r = document.querySelector("[data-testid=canvas-box]").getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };`);

const windowId = xdotool("search", "--sync", "--onlyvisible", "--name", "^Pennymoth$").split("\n")[0];
xdotool("windowactivate", "--sync", windowId);
const point = (t) => ({
  x: Math.round(canvas.x + canvas.w * (0.15 + 0.7 * t)),
  y: Math.round(canvas.y + canvas.h * (0.5 + 0.25 * Math.sin(t * Math.PI * 3))),
});
const run = (...args) =>
  new Promise((resolve, reject) => {
    const child = spawn("xdotool", args, { stdio: "ignore" });
    child.on("error", reject);
    child.on("exit", () => resolve(performance.timeOrigin + performance.now()));
  });

const start = point(0);
await run("mousemove", "--window", windowId, String(start.x), String(start.y));
await sleep(300);
const cpuBefore = cpuByName();
await run("mousedown", "1");
const strokeStart = performance.timeOrigin + performance.now();
const sent = [];
// One move every ~8 ms for 2 s, each sent once the last has reached the X server.
for (let elapsed = 0; elapsed < 2000; elapsed = performance.timeOrigin + performance.now() - strokeStart) {
  const p = point(elapsed / 2000);
  sent.push(await run("mousemove", "--window", windowId, String(p.x), String(p.y)));
  const next = strokeStart + sent.length * 8 - (performance.timeOrigin + performance.now());
  if (next > 0) await sleep(next);
}
await run("mouseup", "1");
const strokeEnd = performance.timeOrigin + performance.now();
await eventually("the stroke to end", () => inPage(`return !window.__pennymothEngine.isDrawing;`), 30000);
await sleep(500);
const cpuAfter = cpuByName();
const rec = await inPage(`const r = window.__benchFrames; r.run = false; return { moves: r.moves, starts: r.starts, ends: r.ends };`);

const starts = rec.starts.filter((t) => t >= strokeStart && t <= strokeEnd);
const gaps = starts.slice(1).map((t, i) => t - starts[i]);
// Each move as the X server got it: the end of the first frame that started
// after the page took it.
const latencies = [];
for (const at of sent) {
  const taken = rec.moves.find((t) => t >= at - 1);
  if (taken === undefined) continue;
  const frame = rec.starts.findIndex((t) => t >= taken);
  const end = frame < 0 ? undefined : rec.ends.find((t) => t >= rec.starts[frame]);
  if (end !== undefined) latencies.push(end - at);
}
const framesDuring = starts.length;
console.log(
  `editor stroke on a ${engineSize ? engineSize.join("×") : "?"} computer sketch: ${sent.length} X pointer moves in ` +
    `${ms(strokeEnd - strokeStart)}, ${rec.moves.filter((t) => t >= strokeStart && t <= strokeEnd).length} pointermove events, ${framesDuring} frames`,
);
if (gaps.length > 0) console.log(`stroke frame gap: median ${ms(quantile(gaps, 0.5))}, p95 ${ms(quantile(gaps, 0.95))}`);
if (latencies.length > 0) {
  console.log(
    `pointer → end of the frame that shows it: median ${ms(quantile(latencies, 0.5))}, p95 ${ms(quantile(latencies, 0.95))} (${latencies.length} moves)`,
  );
}
const cpu = Object.entries(cpuAfter).map(([name, after]) => [name, after - (cpuBefore[name] ?? 0)]);
const cpuTotal = cpu.reduce((sum, [, value]) => sum + value, 0);
console.log(
  `CPU per frame during the stroke (to its end + 0.5 s): ${ms(cpuTotal / Math.max(1, framesDuring))} ` +
    `(${cpu.map(([name, value]) => `${name} ${ms(value)}`).join(", ")} in all; ${TICK_MS} ms ticks)`,
);

// The idle editor with auto-save on: once the save has settled, nothing should animate.
const autosave = await inPage(`return [...document.querySelectorAll("button[aria-pressed]")].find((b) => b.textContent.trim() === "Auto-save")?.getAttribute("aria-pressed") ?? "unknown";`);
await ui.waitFor(button("Saved"), 60000).catch(() => {});
await sleep(1000);
const idle = [];
const cpuIdleBefore = cpuByName();
for (let i = 0; i < 6; i++) {
  idle.push(
    await inPage(`return document.getAnimations().map((a) => a.animationName || a.transitionProperty || a.constructor.name);`),
  );
  await sleep(500);
}
const cpuIdleAfter = cpuByName();
const idleCpu = Object.entries(cpuIdleAfter).reduce((sum, [name, after]) => sum + after - (cpuIdleBefore[name] ?? 0), 0);
const most = idle.reduce((a, b) => (b.length > a.length ? b : a), []);
console.log(
  `idle editor (auto-save ${autosave === "true" ? "on" : autosave === "false" ? "off" : autosave}): at most ${most.length} running animations ` +
    `over 3 s${most.length ? ` (${[...new Set(most)].join(", ")})` : ""}; CPU ${ms(idleCpu)} in those 3 s`,
);
process.exit(0);

// The editor's figures in the real window (WebKitGTK through WebKitWebDriver)
// beside Debian's Chromium in the same run, with the same in-page probes, on a
// 3840 × 2160 sketch: a computer sketch in the window, an account sketch in
// Chromium (a plain browser has no computer to keep one on). Prints figures
// and asserts nothing.
// Usage (inside an X display, e.g. xvfb-run -a -s "-screen 0 1920x1200x24"):
//   node window.bench.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Needs the local backend (scripts/backend.sh start) and ui/dist built against it.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { button, elements, eventually, freePort, openWindow, sleep } from "./webdriver.mjs";

const [binary, driverBinary, settingsPath = new URL("../../../.pennymoth-local/backend.json", import.meta.url).pathname] =
  process.argv.slice(2);
if (!binary || !driverBinary || !existsSync(settingsPath)) {
  console.error("usage: node window.bench.mjs <pennymoth> <WebKitWebDriver> [backend.json] (with the local backend running)");
  process.exit(2);
}
const only = new Set((process.env.PM_BENCH_ONLY ?? "window,chromium").split(","));
const uiDir = new URL("../../../ui/", import.meta.url).pathname;

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};
const ms = (v) => `${v.toFixed(1)} ms`;
const medianP95 = (values) => `${ms(percentile(values, 50))} / ${ms(percentile(values, 95))}`;

// ---- In-page probes: the same text runs in both engines. ----

// What the display shows and which animations run while nothing happens.
const PAGE_STATE = `
  const display = document.querySelector("[data-testid=sketch-canvas]");
  const running = document.getAnimations().filter((a) => a.playState === "running")
    .map((a) => (a.animationName || a.constructor.name) + " on " + (a.effect && a.effect.target ? a.effect.target.className : "?"));
  return { display: display ? display.width + "x" + display.height : "?", running, dpr: devicePixelRatio };`;

// Frame intervals over 2 s of a stroke, one pointer move per frame, and
// where the main thread's share of each frame goes.
const STROKE_FRAMES = `
  const target = document.querySelector("[data-testid=canvas-box]");
  const box = target.getBoundingClientRect();
  const x = box.left, y = box.top + box.height / 2, w = box.width;
  const send = (type, px) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, pointerType: "mouse",
    isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: px, clientY: y }));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const inner = window.__pennymothEngine;
  const spent = { draw: 0, upload: 0, render: 0 };
  const timed = (object, name, key) => {
    const original = object[name].bind(object);
    object[name] = (...a) => { const t = performance.now(); try { return original(...a); } finally { spent[key] += performance.now() - t; } };
    return () => { object[name] = original; };
  };
  const undo = [timed(inner.core, "toolRenderFrame", "draw"), timed(inner.compositor, "uploadRectPixels", "upload"), timed(inner.compositor, "render", "render")];
  send("pointerdown", x + 10);
  const frames = [];
  let last = await frame();
  const end = last + 2000;
  let i = 0;
  while (last < end) {
    send("pointermove", x + 10 + ((i++ * 7) % (w - 20)));
    const now = await frame();
    frames.push(now - last);
    last = now;
  }
  send("pointerup", x + 10);
  undo.forEach((u) => u());
  return { frames, perFrame: { draw: spent.draw / frames.length, upload: spent.upload / frames.length, render: spent.render / frames.length } };`;

// A move at a random moment of a frame until the end of the main-thread work
// of the frame that draws and composites it (a task posted from inside the
// frame runs right after it); and the two-frame figure (drawn in the next
// frame, on screen by the one after).
const MOVE_TO_FRAME = `
  const target = document.querySelector("[data-testid=canvas-box]");
  const box = target.getBoundingClientRect();
  const x = box.left, y = box.top + box.height / 3, w = box.width;
  const send = (type, px) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, pointerType: "mouse",
    isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: px, clientY: y }));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const frameDone = () => new Promise((resolve) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve(performance.now());
    channel.port2.postMessage(0);
  }));
  const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));
  send("pointerdown", x + 10);
  await frame();
  const produced = [];
  for (let i = 0; i < 40; i++) {
    await frame();
    await sleep(Math.random() * 14);
    const start = performance.now();
    send("pointermove", x + 10 + (i * (w - 20)) / 40);
    produced.push((await frameDone()) - start);
  }
  send("pointerup", x + w - 10);
  send("pointerdown", x + 10);
  const twoFrames = [];
  for (let i = 0; i < 40; i++) {
    await frame();
    const start = performance.now();
    send("pointermove", x + 10 + (i * (w - 20)) / 40);
    await frame();
    await frame();
    twoFrames.push(performance.now() - start);
  }
  send("pointerup", x + w - 10);
  return { produced, twoFrames };`;

// Nine more layers, each painted across the whole sketch through the engine.
const PAINT_TEN_LAYERS = `
  const engine = window.__pennymothEngine;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  for (let n = engine.layers.length; n < 10; n++) { engine.addLayer(); await frame(); }
  engine.brushSize = 150;
  for (let n = 0; n < 10; n++) {
    engine.setActiveLayer(engine.layers[n].id);
    for (let row = 0; row < 3; row++) {
      const y0 = ((n * 3 + row) * 211) % engine.height;
      engine.beginStroke({ x: 0, y: y0, pressure: 1, time: 0 }, "mouse");
      for (let x = 40; x <= engine.width; x += 40) engine.addStrokePoints([{ x, y: (y0 + x * 0.4) % engine.height, pressure: 1, time: x }]);
      engine.endStroke();
      await frame();
    }
  }
  return engine.layers.length;`;

// Presses Save and watches the main thread until "Saved" shows: every gap
// between ticks of a 4 ms timer longer than 16 ms is a block.
const FIRST_SAVE = `
  const saveButton = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save sketch");
  if (!saveButton) throw new Error("no Save sketch button");
  const blocks = [];
  let last = performance.now();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    if (now - last > 16) blocks.push(now - last);
    last = now;
    if (ticking) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  const start = performance.now();
  saveButton.click();
  await new Promise((resolve, reject) => {
    const deadline = start + 180000;
    const check = () => {
      const text = [...document.querySelectorAll("button")].map((b) => b.textContent.trim());
      if (text.includes("Saved")) return resolve();
      if (text.includes("Error") || performance.now() > deadline) return reject(new Error("the save failed: " + text.join(",")));
      setTimeout(check, 20);
    };
    check();
  });
  const total = performance.now() - start;
  ticking = false;
  return { total, blocks };`;

// ---- Each engine's driver ----

function cpuSecondsOf(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone.
    }
  }
  return ticks / 100;
}

function descendants(root) {
  const rows = spawnSync("ps", ["-eo", "pid=,ppid=,comm="], { encoding: "utf8" }).stdout.trim().split("\n");
  const table = rows.map((row) => row.trim().split(/\s+/)).map(([pid, ppid, comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm }));
  const found = [];
  const walk = (pid) => {
    for (const row of table.filter((r) => r.ppid === pid)) {
      found.push(row);
      walk(row.pid);
    }
  };
  walk(root);
  return found;
}

async function runWindow() {
  const page = await openWindow(binary, driverBinary);
  const ui = elements(page);
  await page.wd("POST", `/session/${page.sid}/timeouts`, { script: 300000 });
  const run = (body) => page.inPage(body);
  const email = `bench-window-${Date.now()}@example.com`;
  await ui.waitFor(`//h1[normalize-space()='Welcome back']`, 30000);
  await ui.click(button("Sign up"));
  await ui.type(await ui.waitFor(`//input[@type='email']`), email);
  await ui.type(await ui.waitFor(`//input[@type='password']`), "sketchbook-42");
  await ui.click(button("Create account"));
  await ui.waitFor(`//*[normalize-space()='No sketches yet']`, 30000);
  await ui.click(button("New sketch"));
  await ui.click(`//div[@role='dialog']//button[starts-with(normalize-space(.), '4K')]`);
  await ui.click(button("Continue"));
  await ui.click(`//div[@role='dialog']//button[.//p[normalize-space()='Local']]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 60000);
  const gotIt = await ui.find(button("Got it"));
  if (gotIt.length > 0) await ui.click(button("Got it"));
  const webProcesses = () => descendants(page.children[page.children.length - 1].pid).filter((p) => p.comm.startsWith("WebKitWebProces")).map((p) => p.pid);
  // The host picks its path at start from the render nodes it can open (lib/render_path.cpp)
  // and says which in its log; a variable given from outside wins.
  const renderNode = spawnSync("sh", ["-c", "ls /dev/dri/renderD* 2>/dev/null"], { encoding: "utf8" }).stdout.trim();
  const renderPath = process.env.WEBKIT_DISABLE_DMABUF_RENDERER || !renderNode
    ? "shared-memory path (WEBKIT_DISABLE_DMABUF_RENDERER=1: no GPU render node)"
    : `DMA-BUF renderer on ${renderNode.split("\n")[0]}`;
  return {
    name: "window (WebKitGTK)",
    run,
    renderPath,
    idleCpu: async (seconds) => {
      const pids = webProcesses();
      const before = cpuSecondsOf(pids);
      await sleep(seconds * 1000);
      return cpuSecondsOf(pids) - before;
    },
    autosaveOff: () => ui.click(`//button[@title='Auto-save on']`),
    // Its memory goes back before Chromium starts.
    close: () => page.wd("DELETE", `/session/${page.sid}`),
  };
}

async function runChromium() {
  const { chromium } = createRequire(`${uiDir}package.json`)("playwright-core");
  const uiPort = Number(process.env.PM_UI_PORT) || (await freePort());
  const preview = spawn("npx", ["vite", "preview", "--host", "127.0.0.1", "--port", String(uiPort), "--strictPort"], { cwd: uiDir, stdio: "ignore", detached: true });
  process.on("exit", () => {
    try {
      process.kill(-preview.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
  });
  const origin = `http://127.0.0.1:${uiPort}/`;
  await eventually("the preview server", async () => (await fetch(origin)).ok, 60000);
  const args = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-background-networking", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
  // The window's size under this display, so both show the sketch at the same size.
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  page.setDefaultTimeout(60000);
  await page.goto(origin);
  await page.getByRole("button", { name: "Sign up" }).click();
  await page.getByLabel("Email").fill(`bench-chromium-${Date.now()}@example.com`);
  await page.getByLabel("Password").fill("sketchbook-42");
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByText("No sketches yet").waitFor();
  await page.getByRole("button", { name: "New sketch" }).first().click();
  const dialog = page.getByRole("dialog", { name: "New sketch" });
  await dialog.getByRole("button", { name: /^4K\b/ }).click();
  await dialog.getByRole("button", { name: "Continue" }).click();
  await dialog.getByRole("button", { name: /^Cloud/ }).click();
  await page.getByTestId("layer-row").first().waitFor();
  const tip = page.getByRole("button", { name: "Got it" });
  if (await tip.isVisible()) await tip.click();
  const cdp = await browser.newBrowserCDPSession();
  const cpu = async () => {
    const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
    return processInfo.filter((p) => p.type === "renderer" || p.type === "GPU").reduce((sum, p) => sum + p.cpuTime, 0);
  };
  return {
    name: "Chromium",
    run: (body) => page.evaluate(`(async () => { ${body} })()`),
    renderPath: "SwiftShader WebGL, GPU process compositing",
    idleCpu: async (seconds) => {
      const before = await cpu();
      await sleep(seconds * 1000);
      return (await cpu()) - before;
    },
    autosaveOff: () => page.getByRole("button", { name: "Auto-save" }).click(),
    viewport: "1280x800",
    close: () => browser.close(),
  };
}

async function measure(side) {
  const out = { name: side.name, renderPath: side.renderPath };
  try {
    await sleep(2000);
    out.state = await side.run(PAGE_STATE);
    out.idleCpu = await side.idleCpu(3);
    await side.autosaveOff();
    await sleep(500);
    out.idleCpuAutosaveOff = await side.idleCpu(3);
    out.stroke = await side.run(STROKE_FRAMES);
    out.move = await side.run(MOVE_TO_FRAME);
    out.layers = await side.run(PAINT_TEN_LAYERS);
    await sleep(1000);
    out.save = await side.run(FIRST_SAVE);
  } catch (error) {
    // What was measured before a later probe failed still counts.
    out.error = String(error.message || error).split("\n")[0];
  }
  await side.close().catch(() => {});
  return out;
}

function report(r) {
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  console.log(`\n${r.name}: display canvas ${r.state?.display}, rendering path: ${r.renderPath}`);
  if (r.idleCpuAutosaveOff !== undefined) {
    console.log(`  animations running while idle: ${r.state.running.length ? r.state.running.join("; ") : "none"}`);
    console.log(`  web content CPU in 3 s idle: ${r.idleCpu.toFixed(2)} s with auto-save on, ${r.idleCpuAutosaveOff.toFixed(2)} s with it off`);
  }
  if (r.stroke) {
    console.log(`  stroke frames (2 s, one move per frame), median / p95: ${medianP95(r.stroke.frames)} over ${r.stroke.frames.length} frames`);
    console.log(`    main thread per frame: core draw ${ms(r.stroke.perFrame.draw)}, tile uploads ${ms(r.stroke.perFrame.upload)}, composite ${ms(r.stroke.perFrame.render)}`);
  }
  if (r.move) {
    console.log(`  move at a random moment → its frame produced, median / p95: ${medianP95(r.move.produced)}`);
    console.log(`  move → two frames later (drawn, then shown), median / p95: ${medianP95(r.move.twoFrames)}`);
  }
  if (r.save) {
    console.log(
      `  first save of ${r.layers} painted layers: ${ms(r.save.total)}; main thread blocked ${ms(sum(r.save.blocks))} in ${r.save.blocks.length} blocks over 16 ms, longest ${ms(Math.max(0, ...r.save.blocks))}`,
    );
  }
  if (r.error) console.log(`  stopped: ${r.error}`);
}

console.log(`load average at start: ${loadAverage()}`);
for (const [name, open] of [["window", runWindow], ["chromium", runChromium]]) {
  if (!only.has(name)) continue;
  const r = await measure(await open());
  report(r);
  console.log(`load average now: ${loadAverage()}`);
}
process.exit(0);

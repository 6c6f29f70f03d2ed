// The editor in the real window, against the local backend: a sketch kept on
// the computer is drawn on, auto-saved, closed and reopened with the same
// pixels, and exported through the host's save dialog and `save_file`.
// Usage (inside an X display, e.g. under xvfb-run):
//   node editor.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import {
  button,
  elements,
  eventually,
  hasXdotool,
  openWindow,
  sleep,
  steps,
  xdotool,
  xpathText,
} from "./webdriver.mjs";

const [binary, driverBinary, settingsPath = new URL("../../../.pennymoth-local/backend.json", import.meta.url).pathname] =
  process.argv.slice(2);
if (!binary || !driverBinary) {
  console.error("usage: node editor.e2e.mjs <pennymoth> <WebKitWebDriver> [backend.json]");
  process.exit(2);
}
if (!existsSync(settingsPath)) {
  console.log(`SKIP: ${settingsPath} is missing; start the local backend with scripts/backend.sh start`);
  process.exit(77);
}

// The save dialog cannot be driven under Xvfb; with --automation the host
// takes the chosen path from this variable instead.
const exportDir = mkdtempSync(join(tmpdir(), "pm-e2e-export-"));
const exportPath = join(exportDir, "moth.png");
process.env.PENNYMOTH_AUTOMATION_SAVE_PATH = exportPath;
process.on("exit", () => rmSync(exportDir, { recursive: true, force: true }));

const page = await openWindow(binary, driverBinary);
const { env, inPage } = page;
const ui = elements(page);
const { step, failed } = steps();
const sketchesDir = join(env.XDG_DATA_HOME, "com.pennymoth.desktop", "sketches");
const localFiles = () =>
  existsSync(sketchesDir) ? readdirSync(sketchesDir).filter((name) => name.endsWith(".json")) : [];

// Each layer's pixels as a SHA-256, in layer order, from the open sketch's engine.
const layerDigests = () =>
  inPage(`
    const engine = window.__pennymothEngine;
    if (!engine) return null;
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const out = [];
    for (const layer of engine.layers) {
      const pixels = engine.layerPixels(layer.id).slice();
      out.push(hex(await crypto.subtle.digest("SHA-256", pixels)));
    }
    return out;`);

// A pen stroke as pointer events on the canvas box, in document coordinates.
const stroke = (points) =>
  inPage(
    `const points = args[0];
     const engine = window.__pennymothEngine;
     const target = document.querySelector("[data-testid=canvas-box]");
     const box = target.getBoundingClientRect();
     const zoom = box.width / engine.width;
     const event = (type, p, buttons) =>
       target.dispatchEvent(new PointerEvent(type, {
         pointerId: 3, pointerType: "pen", isPrimary: true, bubbles: true, cancelable: true, button: 0, buttons,
         clientX: box.left + p.x * zoom, clientY: box.top + p.y * zoom, pressure: p.pressure,
       }));
     event("pointerdown", points[0], 1);
     for (const p of points.slice(1)) event("pointermove", p, 1);
     event("pointerup", points[points.length - 1], 0);
     while (engine.isDrawing) await new Promise((resolve) => requestAnimationFrame(resolve));`,
    points,
  );

let drawn = null;

await step("a new computer sketch is drawn on and auto-saved", async () => {
  const email = `e2e-editor-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.com`;
  await ui.waitFor(`//h1[normalize-space()='Welcome back']`, 30000);
  await ui.click(button("Sign up"));
  await ui.type(await ui.waitFor(`//input[@type='email']`), email);
  await ui.type(await ui.waitFor(`//input[@type='password']`), "sketchbook-42");
  await ui.click(button("Create account"));
  await ui.waitFor(`//*[normalize-space()='No sketches yet']`, 30000);

  await ui.click(button("New sketch"));
  await ui.click(`//div[@role='dialog']//button[starts-with(normalize-space(.), 'Square')]`);
  await ui.click(button("Continue"));
  await ui.click(`//div[@role='dialog']//button[.//p[normalize-space()='Local']]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const gotIt = await ui.find(button("Got it"));
  if (gotIt.length > 0) await ui.click(button("Got it"));

  const blank = await layerDigests();
  await stroke(Array.from({ length: 41 }, (_, i) => ({ x: 100 + i * 20, y: 300 + i * 5, pressure: 0.3 + i / 60 })));
  await stroke([{ x: 500, y: 100, pressure: 1 }, { x: 500, y: 900, pressure: 1 }]);
  drawn = await layerDigests();
  assert.equal(drawn.length, 1);
  assert.notDeepEqual(drawn, blank, "the strokes changed no pixel");
  await ui.waitFor(button("Saved"), 20000);
  const files = await eventually("the sketch file", () => (localFiles().length === 1 ? localFiles() : null));
  const saved = JSON.parse(readFileSync(join(sketchesDir, files[0]), "utf8"));
  assert.equal(saved.width, 1000);
  assert.match(saved.canvas_data, /data:image\/png;base64,/);
});

await step("closed and reopened, the sketch has the same pixels", async () => {
  assert.ok(drawn, "nothing was drawn");
  await ui.click(button("Back to library"));
  await ui.click(`//article[@data-testid='sketch-card' and @aria-label=${xpathText("Untitled sketch")}]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const reopened = await eventually("the sketch to open", async () => {
    const opening = await ui.find(`//*[@role='status' and normalize-space()='Opening sketch…']`);
    return opening.length === 0 ? layerDigests() : null;
  });
  assert.deepEqual(reopened, drawn);
});

await step("export writes a PNG through the save dialog and save_file", async () => {
  await ui.click(button("More"));
  await ui.click(`//*[@role='menuitem' and starts-with(normalize-space(.), 'PNG')]`);
  const bytes = await eventually("the exported file", () => (existsSync(exportPath) ? readFileSync(exportPath) : null));
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  // IHDR: width and height of the flattened sketch.
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1000, 1000]);
});

await step("real mouse strokes that run off the canvas over the layers panel end and select nothing", async () => {
  if (!hasXdotool()) throw new Error("xdotool is missing (scripts/packages/host.txt)");
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const geometry = await inPage(`
    const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
    window.__e2eInput = { pointerdowns: 0, dragstarts: 0 };
    document.addEventListener("pointerdown", () => window.__e2eInput.pointerdowns++, true);
    // Counted as it leaves the page: a drag the page refused starts nothing.
    window.addEventListener("dragstart", (event) => { if (!event.defaultPrevented) window.__e2eInput.dragstarts++; });
    getSelection().removeAllRanges();
    return { canvas: rect(document.querySelector("[data-testid=canvas-box]")),
             row: rect(document.querySelector("[data-testid=layer-row]")) };`);
  const windowId = xdotool("search", "--sync", "--onlyvisible", "--name", "^Pennymoth$").split("\n")[0];
  xdotool("windowactivate", "--sync", windowId);
  // Page coordinates are window coordinates: the window has no frame.
  const move = (x, y) => xdotool("mousemove", "--window", windowId, String(Math.round(x)), String(Math.round(y)));
  const drag = async (from, to, moves) => {
    move(from.x, from.y);
    xdotool("mousedown", "1");
    for (let i = 1; i <= moves; i++) {
      move(from.x + ((to.x - from.x) * i) / moves, from.y + ((to.y - from.y) * i) / moves);
      await sleep(30);
    }
    xdotool("mouseup", "1");
    await eventually("the stroke to end", () => inPage(`return !window.__pennymothEngine.isDrawing;`), 5000);
  };
  const { canvas, row } = geometry;
  const inCanvas = (fx, fy) => ({ x: canvas.x + canvas.w * fx, y: canvas.y + canvas.h * fy });

  const before = await layerDigests();
  // Runs off the canvas and ends over the layer row's text.
  await drag(inCanvas(0.5, 0.3), { x: row.x + row.w / 2, y: row.y + row.h / 2 }, 20);
  assert.equal(await inPage(`return getSelection().toString();`), "", "page text got selected");
  const afterFirst = await layerDigests();
  assert.notDeepEqual(afterFirst, before, "the first stroke drew nothing");

  // The next stroke starts on the canvas and must end as a stroke.
  await drag(inCanvas(0.3, 0.7), inCanvas(0.6, 0.75), 12);
  const afterSecond = await layerDigests();
  assert.notDeepEqual(afterSecond, afterFirst, "the second stroke drew nothing");
  // A bare move afterwards must not go on drawing.
  move(inCanvas(0.2, 0.2).x, inCanvas(0.2, 0.2).y);
  await sleep(300);
  assert.deepEqual(await layerDigests(), afterSecond, "a move with no button pressed drew");
  const input = await inPage(`return { ...window.__e2eInput, selected: getSelection().toString() };`);
  assert.deepEqual(input, { pointerdowns: 2, dragstarts: 0, selected: "" });
});

process.exit(failed() ? 1 : 0);

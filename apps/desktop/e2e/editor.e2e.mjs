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
import { button, elements, eventually, openWindow, steps, xpathText } from "./webdriver.mjs";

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

process.exit(failed() ? 1 : 0);

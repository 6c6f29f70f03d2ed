// The editor in the real window, against the local backend: a sketch kept on
// the computer is drawn on, auto-saved, closed and reopened with the same
// pixels, and exported through the host's save dialog and `save_file`.
// Usage (inside an X display, e.g. under xvfb-run):
//   node editor.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import {
  backendTestArgs,
  button,
  closeFromWindowManager,
  elements,
  eventually,
  hasXdotool,
  openWindow,
  realMouse,
  signUpAndOpenComputerSketch,
  sleep,
  steps,
  xpathText,
} from "./webdriver.mjs";

const { binary, driverBinary } = backendTestArgs();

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
  await signUpAndOpenComputerSketch(ui, { emailPrefix: "e2e-editor" });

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

// A file's bytes once it exists and has stopped growing.
const writtenFile = async (path) => {
  if (!existsSync(path)) return null;
  const first = readFileSync(path);
  await sleep(200);
  const again = readFileSync(path);
  return first.length > 0 && first.equals(again) ? again : null;
};

// What each export format's file must begin with; WebKitGTK's canvas has no
// WebP encoder and hands back PNG bytes, which must never reach a .webp file.
const EXPORTS = [
  { label: "PNG", magic: (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) },
  { label: "JPEG", magic: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff && b.subarray(-2).equals(Buffer.from([0xff, 0xd9])) },
  {
    label: "WebP",
    magic: (b) =>
      b.toString("latin1", 0, 4) === "RIFF" && b.toString("latin1", 8, 12) === "WEBP" && b.readUInt32LE(4) === b.length - 8,
  },
];

await step("export writes PNG, JPEG and WebP files through the save dialog and save_file", async () => {
  for (const { label, magic } of EXPORTS) {
    rmSync(exportPath, { force: true });
    await ui.click(button("More"));
    await ui.click(`//*[@role='menuitem' and starts-with(normalize-space(.), ${xpathText(label)})]`);
    const bytes = await eventually(`the exported ${label} file`, () => writtenFile(exportPath), 30000);
    assert.ok(magic(bytes), `${label} export begins ${bytes.subarray(0, 12).toString("hex")}`);
    if (label === "PNG") {
      // IHDR: width and height of the flattened sketch.
      assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [1000, 1000]);
    }
  }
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
  const mouse = await realMouse({ inPage });
  const { move } = mouse;
  const drag = async (from, to, moves) => {
    await mouse.drag(from, to, moves);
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

// The local server alone goes away and comes back; the database keeps running.
const root = new URL("../../../", import.meta.url).pathname;
const serverPidFile = join(root, ".pennymoth-local", "server.pid");
const stopServer = () => {
  const pid = Number(readFileSync(serverPidFile, "utf8").trim());
  process.kill(pid, "SIGTERM");
  return eventually("the server to stop", () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  });
};
const startServer = () => {
  const run = spawnSync(join(root, "scripts", "backend.sh"), ["start"], { encoding: "utf8", timeout: 120000 });
  if (run.status !== 0) throw new Error(`backend.sh start: ${run.stderr || run.status}`);
};
let serverStopped = false;
process.on("exit", () => {
  if (serverStopped) spawnSync(join(root, "scripts", "backend.sh"), ["start"], { stdio: "ignore", timeout: 120000 });
});

const leaveDialog = `//*[@role='dialog'][.//h2[normalize-space()='Unsaved changes']]`;
let cloudDrawn = null;

await step("with the server gone, an account sketch shows Offline and both Back and the window's close ask first", async () => {
  if (!hasXdotool()) throw new Error("xdotool is missing (scripts/packages/host.txt)");
  await ui.click(button("Back to library"));
  await ui.click(button("New sketch"));
  await ui.click(`//div[@role='dialog']//button[starts-with(normalize-space(.), 'Square')]`);
  await ui.click(button("Continue"));
  await ui.click(`//div[@role='dialog']//button[.//p[normalize-space()='Cloud']]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const gotIt = await ui.find(button("Got it"));
  if (gotIt.length > 0) await ui.click(button("Got it"));
  await stroke([{ x: 100, y: 200, pressure: 1 }, { x: 900, y: 200, pressure: 1 }]);
  await ui.waitFor(button("Saved"), 20000);

  await stopServer();
  serverStopped = true;
  await stroke([{ x: 100, y: 600, pressure: 1 }, { x: 900, y: 600, pressure: 1 }]);
  cloudDrawn = await layerDigests();
  await ui.waitFor(button("Offline"), 30000);
  const shown = await inPage(`return document.body.innerText;`);
  assert.doesNotMatch(shown, /TypeError|Failed to fetch|Load failed|NetworkError|Could not connect/);
  assert.match(await inPage(`return [...document.querySelectorAll("[role=status]")].map((e) => e.textContent).join("|");`), /Can't reach Pennymoth right now\./);
  assert.equal((await ui.find(`//*[@role='alert']`)).length, 0, "a raw error is shown as an alert");

  await ui.click(button("Back to library"));
  const dialog = await ui.waitFor(leaveDialog);
  assert.match(await ui.text(dialog), /Pennymoth can't be reached/);
  await ui.waitFor(button("Leave without saving"));
  await ui.click(button("Keep editing"));
  await ui.gone(leaveDialog);

  // The window manager's close (Alt+F4) takes the same question and keeps the window on Keep editing.
  closeFromWindowManager({ title: "Pennymoth" });
  const asked = await ui.waitFor(leaveDialog, 15000);
  assert.match(await ui.text(asked), /Pennymoth can't be reached/);
  await ui.waitFor(button("Leave without saving"));
  await ui.click(button("Keep editing"));
  await ui.gone(leaveDialog);
  await sleep(2500);
  assert.equal((await ui.find(`//*[@data-testid='editor-screen']`)).length, 1, "the editor went away");
});

await step("once the server is back, the waiting save goes through and the sketch reopens with it", async () => {
  assert.ok(cloudDrawn, "nothing was drawn offline");
  startServer();
  serverStopped = false;
  // No new change: the save's own retry has to store the offline stroke. "Saved"
  // shows for only two seconds, so what counts is that nothing waits any more.
  await eventually(
    "the waiting save to go through",
    async () =>
      (await ui.find(`${button("Offline")} | //button[normalize-space()='Saving…'] | //*[@role='alert']`)).length === 0 &&
      (await ui.find(`${button("Saved")} | ${button("Save sketch")}`)).length === 1,
    45000,
  );
  await ui.click(button("Back to library"));
  await ui.waitFor(`//*[normalize-space()='My sketches']`, 30000);
  assert.equal((await ui.find(leaveDialog)).length, 0, "Back asked although everything was saved");
  // The account sketch, not the computer one of the same name.
  await ui.click(`(//article[@data-testid='sketch-card' and @aria-label=${xpathText("Untitled sketch")} and .//*[normalize-space()='Cloud']])[1]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const reopened = await eventually("the sketch to open", async () => {
    const opening = await ui.find(`//*[@role='status' and normalize-space()='Opening sketch…']`);
    return opening.length === 0 ? layerDigests() : null;
  });
  assert.deepEqual(reopened, cloudDrawn);
});

process.exit(failed() ? 1 : 0);

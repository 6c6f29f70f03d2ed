// Texts and shapes in the real window, against the local backend: a text
// typed through the Text tool and a shape made by the engine survive a save
// and a reopen of a computer sketch, drawn again to the same pixels, and the
// text opens in its editor again.
// Usage (inside an X display, e.g. under xvfb-run):
//   node text_shape.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { backendTestArgs, button, elements, eventually, openWindow, signUpAndOpenComputerSketch, steps, xpathText } from "./webdriver.mjs";

const { binary, driverBinary } = backendTestArgs();

const page = await openWindow(binary, driverBinary);
const { env, inPage } = page;
const ui = elements(page);
const { step, failed } = steps();
const sketchesDir = join(env.XDG_DATA_HOME, "com.pennymoth.desktop", "sketches");
const ENTER = "\uE007";
const field = `//textarea[@aria-label='Text']`;

// Each vector layer's record, and each layer's pixels as a SHA-256, in layer order.
const layersNow = () =>
  inPage(`
    const engine = window.__pennymothEngine;
    if (!engine) return null;
    const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
    const out = [];
    for (const layer of engine.layers) {
      const pixels = engine.layerPixels(layer.id).slice();
      let inked = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked++;
      out.push({ kind: layer.kind, text: layer.text ?? null, shape: layer.shape ?? null, inked,
                 digest: hex(await crypto.subtle.digest("SHA-256", pixels)) });
    }
    return out;`);

// A real double click at a document point: driver pointer actions from the canvas box's centre.
const doubleClickAt = async (x, y) => {
  const canvas = await ui.waitFor(`//*[@data-testid='canvas-box']`);
  const zoom = await inPage(`const engine = window.__pennymothEngine;
    return document.querySelector("[data-testid=canvas-box]").getBoundingClientRect().width / engine.width;`);
  const at = { x: Math.round((x - 500) * zoom), y: Math.round((y - 500) * zoom) };
  const press = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  await page.wd("POST", `/session/${page.sid}/actions`, {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, origin: { "element-6066-11e4-a52e-4f735466cecf": canvas }, ...at }, ...press, ...press],
      },
    ],
  });
  await page.wd("DELETE", `/session/${page.sid}/actions`);
};

// Key presses through driver actions, to the element that has the focus.
const typeKeys = async (text) => {
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await page.wd("POST", `/session/${page.sid}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  await page.wd("DELETE", `/session/${page.sid}/actions`);
};

let saved = null;

await step("a text typed in bold and an engine-made rectangle are saved to the computer", async () => {
  await signUpAndOpenComputerSketch(ui, { emailPrefix: "e2e-text-shape" });
  const textButton = await ui.waitFor(button("Text"));
  assert.doesNotMatch(String(await page.wd("GET", `/session/${page.sid}/element/${textButton}/attribute/title`)), /coming soon/);
  await ui.click(button("Text"));
  // A real click in the middle of the canvas: the text's baseline starts there (500, 500).
  await ui.click(`//*[@data-testid='canvas-box']`);
  await ui.waitFor(field, 15000);
  await ui.click(`//*[@role='toolbar' and @aria-label='Text style']//button[@aria-label='Bold']`);
  await typeKeys(`Moth${ENTER}`);
  await ui.gone(field, 15000);

  await inPage(`
    const engine = window.__pennymothEngine;
    engine.createShapeLayer({ type: "rect", x1: 100, y1: 100, x2: 300, y2: 250, rotation: 0, color: "rgb(0,0,255)", lineWidth: 6 });
    engine.commitShapeSelection();`);
  saved = await layersNow();
  const text = saved.find((l) => l.kind === "text");
  const shape = saved.find((l) => l.kind === "shape");
  assert.ok(text && shape, `layers: ${JSON.stringify(saved.map((l) => l.kind))}`);
  assert.equal(text.text.content, "Moth");
  assert.equal(text.text.bold, true);
  assert.deepEqual([text.text.x, text.text.y], [500, 500]);
  assert.ok(text.inked > 50, "the text drew nothing");
  assert.ok(shape.inked > 50, "the rectangle drew nothing");

  await ui.waitFor(button("Saved"), 30000);
  const file = await eventually("the sketch file", () => {
    const names = existsSync(sketchesDir) ? readdirSync(sketchesDir).filter((n) => n.endsWith(".json")) : [];
    if (names.length !== 1) return null;
    const record = JSON.parse(readFileSync(join(sketchesDir, names[0]), "utf8"));
    return record.canvas_data.includes('"rect"') && record.canvas_data.includes("Moth") ? record : null;
  }, 30000);
  assert.equal(file.width, 1000);
});

await step("reopened, both come back with their records and the same pixels, and the text edits again", async () => {
  assert.ok(saved, "nothing was saved");
  await ui.click(button("Back to library"));
  await ui.click(`//article[@data-testid='sketch-card' and @aria-label=${xpathText("Untitled sketch")}]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const reopened = await eventually("the sketch to open", async () => {
    const opening = await ui.find(`//*[@role='status' and normalize-space()='Opening sketch…']`);
    return opening.length === 0 ? layersNow() : null;
  }, 30000);
  assert.deepEqual(
    reopened.map(({ kind, text, shape, digest }) => ({ kind, text, shape, digest })),
    saved.map(({ kind, text, shape, digest }) => ({ kind, text, shape, digest })),
  );

  const select = await ui.waitFor(button("Select"));
  const pressed = await page.wd("GET", `/session/${page.sid}/element/${select}/attribute/aria-pressed`);
  if (pressed !== "true") await ui.click(button("Select"));
  await doubleClickAt(520, 490);
  // Found without the driver's shown test, which a field the page focused itself can fail.
  await eventually("the text editor", async () => (await ui.find(field))[0] ?? null, 15000);
  // Opened on its whole content, all of it selected.
  assert.deepEqual(
    await inPage(`const f = document.querySelector("textarea[aria-label=Text]"); return [f.value, f.selectionStart, f.selectionEnd];`),
    ["Moth", 0, 4],
  );
  // Keys to whatever has the focus: the driver's element typing would focus the field
  // again first, and a field that loses its focus confirms the edit.
  await typeKeys(`Dusk${ENTER}`);
  await ui.gone(field, 15000);
  const edited = (await layersNow()).find((l) => l.kind === "text");
  assert.equal(edited.text.content, "Dusk");
  assert.equal(edited.text.bold, true);
});

process.exit(failed() ? 1 : 0);

// The hubs and the vector tools in the real window, against the local
// backend: a real font uploaded in the Font Hub reaches "Your fonts" and the
// text tool's font list; a PNG stamp imported in the Brush Creator paints on
// its test canvas and the brush saves; the Path tool closes a path of three
// anchors; a rectangle's style bar fills it and widens its line.
// Usage (inside an X display, e.g. under xvfb-run):
//   node screens.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import assert from "node:assert/strict";
import {
  backendTestArgs,
  button,
  elements,
  eventually,
  hasXdotool,
  openWindow,
  realMouse,
  signUpInWindow,
  sleep,
  steps,
  xdotool,
  xpathText,
} from "./webdriver.mjs";

const { binary, driverBinary } = backendTestArgs();

const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const files = mkdtempSync(join(tmpdir(), "pm-e2e-files-"));

// A 48 × 48 stamp: an opaque black triangle on transparency, as a real PNG file.
function trianglePng(size = 48) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "ascii");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (1 + size * 4));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const inside = Math.abs(x - size / 2) <= y / 2;
      rows[y * (1 + size * 4) + 1 + x * 4 + 3] = inside ? 255 : 0;
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
const stampPath = join(files, "triangle.png");
writeFileSync(stampPath, trianglePng());

const page = await openWindow(binary, driverBinary);
const { inPage, wd, sid } = page;
const ui = elements(page);
const { step, failed } = steps();
const ENTER = "\uE007";
// The hubs' tabs hold a long and a short label; the window's width shows the long one.
const tab = (label, selected) => `//*[@role='tab'${selected ? " and @aria-selected='true'" : ""} and .//span[normalize-space()=${xpathText(label)}]]`;

// A file chosen the way the driver hands one to a file field: by its path.
async function chooseFile(testId, path) {
  const [input] = await ui.find(`//input[@type='file' and @data-testid='${testId}']`);
  assert.ok(input, `no file field ${testId}`);
  await ui.type(input, path);
}

const typeKeys = async (keys) => {
  const actions = [...keys].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await wd("POST", `/session/${sid}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  await wd("DELETE", `/session/${sid}/actions`);
};

const shapes = () =>
  inPage(`return window.__pennymothEngine.layers.filter((l) => l.isShape).map((l) => ({ id: l.id, shape: l.shape }));`);

let mouse = null;

// A real X click in the middle of an element. The driver's own click refuses
// some buttons under the hubs' sticky headers ("element click intercepted")
// while the pointer reaches them; what lies on top is reported if it is not the button.
async function realClick(xpath) {
  const id = await ui.waitFor(xpath);
  const at = await wd("POST", `/session/${sid}/execute/sync`, {
    script: `arguments[0].scrollIntoView({ block: "center" }); const r = arguments[0].getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
             const top = document.elementFromPoint(x, y);
             return { x, y, covered: top && !arguments[0].contains(top) ? top.outerHTML.slice(0, 200) : null };`,
    args: [{ "element-6066-11e4-a52e-4f735466cecf": id }],
  });
  if (at.covered) throw new Error(`${xpath} is covered by ${at.covered}`);
  mouse ??= await realMouse(page);
  mouse.move(at.x, at.y);
  xdotool("click", "1");
  await sleep(150);
}
// A real click at a document point of the open sketch.
async function clickAt(x, y) {
  const [p] = await inPage(
    `const engine = window.__pennymothEngine;
     const box = document.querySelector("[data-testid=canvas-box]").getBoundingClientRect();
     const zoom = box.width / engine.width;
     return args[0].map((q) => ({ x: box.left + q.x * zoom, y: box.top + q.y * zoom }));`,
    [{ x, y }],
  );
  mouse.move(p.x, p.y);
  xdotool("click", "1");
  await sleep(150);
}

await step("a real font uploaded in the Font Hub shows in Your fonts", async () => {
  await signUpInWindow(ui, { emailPrefix: "e2e-screens" });
  await ui.click(button("Font Hub"));
  await ui.waitFor(`//h1[normalize-space()='Font Hub'] | //h2[normalize-space()='Font Hub']`);
  await ui.click(tab("Upload"));
  await chooseFile("font-file-input", FONT);
  await ui.waitFor(`//*[@role='button' and @aria-labelledby='font-file-label' and contains(., 'DejaVuSerif.ttf')]`, 15000);
  // The browser loaded the file as a face: its preview is drawn in it.
  await ui.waitFor(`//*[@data-font-ready='true']`, 15000);
  const name = await ui.waitFor(`//label[normalize-space(text())='Name']//input | //input[@aria-label='Name']`);
  // The field holds a name taken from the file: replaced the way a user would, select all and type.
  await wd("POST", `/session/${sid}/element/${name}/click`, {});
  await wd("POST", `/session/${sid}/actions`, {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "a" }, { type: "keyUp", value: "a" }, { type: "keyUp", value: "\uE009" }] }],
  });
  await wd("DELETE", `/session/${sid}/actions`);
  await typeKeys("Moth Serif");
  assert.equal(await inPage(`return document.activeElement.value;`), "Moth Serif");
  await ui.click(`//*[@role='radio' and normalize-space()='Serif']`);
  await ui.click(button("Upload font"));
  await ui.waitFor(tab("Your fonts", true), 30000);
  await ui.waitFor(`//*[@data-testid='uploaded-font' and contains(., 'Moth Serif')]`, 30000);
  await realClick(button("Back to library"));
});

await step("the Brush Creator takes a PNG stamp, paints on its test canvas and saves the brush", async () => {
  if (!hasXdotool()) throw new Error("xdotool is missing (scripts/packages/host.txt)");
  await ui.click(button("Brush Hub"));
  await ui.click(tab("Create"));
  const section = (name) => `//nav[@aria-label='Brush creator sections']//button[normalize-space()=${xpathText(name)}]`;
  await ui.click(section("Shape"));
  await chooseFile("stamp-file", stampPath);
  // Read from the page: the driver's visibility check does not count the card's name as shown.
  await eventually(
    "the imported stamp named on the Shape source card",
    async () => (await inPage(`return document.querySelector("[data-testid=shape-source-name]")?.textContent ?? null;`)) === "triangle.png",
    15000,
  );

  const canvas = `document.querySelector("[data-testid=creator-test-canvas]")`;
  const box = await inPage(`const c = ${canvas}; c.scrollIntoView({ block: "center" });
    const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };`);
  // The canvas's middle row, where the stroke runs: how many pixels differ from before.
  await inPage(`const c = ${canvas}; window.__e2eRow = c.getContext("2d").getImageData(0, Math.round(c.height / 2), c.width, 1).data.slice();
    window.__e2ePointer = 0; c.addEventListener("pointermove", () => window.__e2ePointer++);`);
  const changed = () =>
    inPage(`const c = ${canvas}; const now = c.getContext("2d").getImageData(0, Math.round(c.height / 2), c.width, 1).data;
      let n = 0; for (let i = 0; i < now.length; i += 4) if (Math.abs(now[i] - window.__e2eRow[i]) + Math.abs(now[i + 3] - window.__e2eRow[i + 3]) > 40) n++;
      return { n, moves: window.__e2ePointer, width: c.width };`);
  mouse ??= await realMouse(page);
  await mouse.drag({ x: box.x + box.w * 0.2, y: box.y + box.h * 0.5 }, { x: box.x + box.w * 0.8, y: box.y + box.h * 0.5 }, 20);
  let seen = null;
  await eventually("the test stroke to show", async () => {
    seen = await changed();
    return seen.n > seen.width * 0.1;
  }, 10000).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(seen)}, canvas box ${JSON.stringify(box)}`);
  });

  await realClick(section("About this brush"));
  const field = await ui.waitFor(`//label[contains(normalize-space(.), 'Brush name')]//input`);
  await ui.type(field, "Window triangles");
  await realClick(button("Save brush"));
  await ui.waitFor(`//*[contains(normalize-space(.), '"Window triangles" saved to Your brushes.')]`, 30000);
  await ui.click(tab("Your brushes"));
  await ui.waitFor(`//*[@data-testid='created-brush' and contains(., 'Window triangles')]`, 30000);
  await realClick(button("Back to library"));
});

await step("the uploaded font is in the text tool's font list", async () => {
  // A step above that failed may have left a hub open.
  if ((await ui.find(`//*[@data-testid='brush-hub' or @data-testid='font-hub']`)).length > 0) await realClick(button("Back to library"));
  await ui.click(button("New sketch"));
  await ui.click(`//div[@role='dialog']//button[starts-with(normalize-space(.), 'Square')]`);
  await ui.click(button("Continue"));
  await ui.click(`//div[@role='dialog']//button[.//p[normalize-space()='Local']]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  const gotIt = await ui.find(button("Got it"));
  if (gotIt.length > 0) await ui.click(button("Got it"));
  mouse = await realMouse(page);
  await ui.click(button("Text"));
  await clickAt(500, 500);
  await eventually("the text editor", async () => (await ui.find(`//textarea[@aria-label='Text']`))[0] ?? null, 15000);
  const options = await eventually("the font list to hold the upload", async () => {
    const names = await inPage(`return [...document.querySelectorAll("select[aria-label=Font] option")].map((o) => o.textContent);`);
    return names.includes("Moth Serif") ? names : null;
  }, 15000);
  assert.equal(options[0], "System default");
  await typeKeys(`Moth${ENTER}`);
  await ui.gone(`//textarea[@aria-label='Text']`, 15000);
});

await step("the Path tool places three anchors and closes on the first", async () => {
  assert.ok(mouse, "no sketch open");
  await ui.click(button("Utility"));
  await ui.click(`//*[@role='menuitemcheckbox' and normalize-space()='Path']`);
  await clickAt(400, 150);
  await clickAt(600, 150);
  await clickAt(500, 300);
  await eventually("three anchors", async () => (await ui.find(`//*[@data-testid='path-anchor']`)).length === 3, 10000);
  await clickAt(404, 154);
  const made = await eventually("the closed path", async () => (await shapes()).find((s) => s.shape.type === "path") ?? null, 10000);
  assert.equal(made.shape.closed, true);
  assert.equal(made.shape.anchors.length, 3);
  await ui.click(button("Utility"));
  await ui.click(`//*[@role='menuitemcheckbox' and normalize-space()='Path']`);
});

await step("a rectangle's style bar fills it and widens its line", async () => {
  assert.ok(mouse, "no sketch open");
  await ui.click(button("Shapes"));
  await ui.click(`//*[@role='menuitemradio' and normalize-space()='Rectangle']`);
  const [from, to] = await inPage(
    `const engine = window.__pennymothEngine;
     const box = document.querySelector("[data-testid=canvas-box]").getBoundingClientRect();
     const zoom = box.width / engine.width;
     return args[0].map((q) => ({ x: box.left + q.x * zoom, y: box.top + q.y * zoom }));`,
    [{ x: 150, y: 600 }, { x: 450, y: 800 }],
  );
  await mouse.drag(from, to, 10);
  const rect = await eventually("the rectangle", async () => (await shapes()).find((s) => s.shape.type === "rect") ?? null, 10000);
  assert.equal(rect.shape.filled ?? false, false);
  await ui.click(button("Fill shape"));
  await ui.waitFor(button("Remove fill"));
  // The width slider by its keys: each arrow is one pixel of line.
  const slider = await ui.waitFor(`//*[@role='slider' and @aria-label='Shape line width']`);
  await inPage(`document.querySelector("[role=slider][aria-label='Shape line width']").focus();`);
  await typeKeys("\uE014\uE014\uE014");
  const styled = await eventually("the restyled rectangle", async () => {
    const found = (await shapes()).find((s) => s.id === rect.id);
    return found && found.shape.filled && found.shape.lineWidth === rect.shape.lineWidth + 3 ? found : null;
  }, 10000);
  assert.equal(await page.wd("GET", `/session/${sid}/element/${slider}/attribute/aria-valuenow`), String(styled.shape.lineWidth));
  const inked = await inPage(`
    const engine = window.__pennymothEngine;
    const pixels = engine.layerPixels(args[0]);
    return pixels[(700 * engine.width + 300) * 4 + 3];`, rect.id);
  assert.equal(inked, 255, "the fill did not reach the rectangle's middle");
});

process.exit(failed() ? 1 : 0);

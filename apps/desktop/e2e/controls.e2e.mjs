// The editor's drawn controls in the real window (WebKitGTK), against the
// local backend: a tool slider shows its track, follows a real pointer drag
// with its bubble, and takes arrow keys; Escape closes a menu.
// Usage (inside an X display, e.g. under xvfb-run):
//   node controls.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import assert from "node:assert/strict";
import { backendTestArgs, button, elements, eventually, openWindow, signUpAndOpenComputerSketch, steps } from "./webdriver.mjs";

const { binary, driverBinary } = backendTestArgs();

const page = await openWindow(binary, driverBinary);
const { sid, wd, inPage } = page;
const ui = elements(page);
const { step, failed } = steps();

const thumb = `//*[@role='slider' and @aria-label='Opacity']`;
const sliderState = () =>
  inPage(`
    const thumb = document.querySelector('[role=slider][aria-label=Opacity]');
    if (!thumb) return null;
    const track = thumb.closest('[data-slider]').querySelector('[data-slider-track]');
    const t = thumb.getBoundingClientRect();
    const k = track.getBoundingClientRect();
    const bubble = document.querySelector('[data-testid=value-bubble]');
    return {
      value: Number(thumb.getAttribute('aria-valuenow')),
      thumb: { x: t.left + t.width / 2, y: t.top + t.height / 2 },
      track: { w: k.width, h: k.height, colour: getComputedStyle(track).backgroundColor },
      bubble: bubble ? bubble.textContent : null,
    };`);

// Real pointer input through the driver: press on the thumb, move in steps, release.
const drag = (from, dy, { release = true } = {}) => {
  const moves = [1, 2, 3, 4].map((i) => ({ type: "pointerMove", duration: 50, origin: "viewport", x: Math.round(from.x), y: Math.round(from.y + (dy * i) / 4) }));
  return wd("POST", `/session/${sid}/actions`, {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(from.x), y: Math.round(from.y) },
          { type: "pointerDown", button: 0 },
          ...moves,
          ...(release ? [{ type: "pointerUp", button: 0 }] : []),
        ],
      },
    ],
  });
};
const release = () =>
  wd("POST", `/session/${sid}/actions`, {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerUp", button: 0 }] }],
  });

await step("an editor is open", async () => {
  await signUpAndOpenComputerSketch(ui, { emailPrefix: "e2e-controls" });
});

await step("the opacity slider has a track, follows a drag with its bubble, and takes keys", async () => {
  // The window is under 950 pixels high, so the sliders open one at a time.
  const opener = await ui.find(button("Opac slider"));
  if (opener.length > 0) await ui.click(button("Opac slider"));
  await ui.waitFor(thumb);
  const before = await sliderState();
  assert.ok(before.track.h > 40 && before.track.w >= 2, `no track: ${JSON.stringify(before.track)}`);
  assert.notEqual(before.track.colour, "rgba(0, 0, 0, 0)");
  assert.equal(before.value, 100);

  await drag(before.thumb, 40, { release: false });
  const during = await sliderState();
  assert.ok(during.value < 90, `the value stayed at ${during.value}`);
  assert.ok(Math.abs(during.thumb.y - (before.thumb.y + 40)) <= 3, `the thumb is at ${during.thumb.y}, the pointer at ${before.thumb.y + 40}`);
  assert.equal(during.bubble, `${during.value}%`);
  await release();
  await eventually("the bubble to go", async () => (await sliderState()).bubble === null);
  const dragged = (await sliderState()).value;

  const id = await ui.waitFor(thumb);
  await wd("POST", `/session/${sid}/element/${id}/value`, { text: "\uE013\uE013" }); // Arrow Up twice
  assert.equal((await sliderState()).value, dragged + 2);
  if (opener.length > 0) await ui.click(button("Close slider"));
});

await step("Escape closes the More menu", async () => {
  await ui.click(button("More"));
  await ui.waitFor(`//*[@role='menu']`);
  await wd("POST", `/session/${sid}/actions`, {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
  });
  await ui.gone(`//*[@role='menu']`);
});

process.exit(failed() ? 1 : 0);

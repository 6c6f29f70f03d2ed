// A live session across two engines: a host in Chromium (Playwright, the
// document served by vite preview) starts it, the real window joins by its
// code as a second user signed in through the window's own form, both draw
// with real pointers, every layer ends byte-identical on both sides, the
// window shows the host's cursor, and the host's end reaches the window.
// Usage (inside an X display, e.g. under xvfb-run):
//   node live.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import assert from "node:assert/strict";
import {
  backendTestArgs,
  button,
  elements,
  eventually,
  freePort,
  hasXdotool,
  openWindow,
  realMouse,
  signUpInWindow,
  sleep,
  steps,
} from "./webdriver.mjs";

const { binary, driverBinary, settingsPath } = backendTestArgs();
const settings = JSON.parse(readFileSync(settingsPath, "utf8"));
const uiDir = new URL("../../../ui/", import.meta.url).pathname;
const { chromium } = createRequire(`${uiDir}package.json`)("playwright-core");

// The host's side: the same built document the window embeds, served over http.
const uiPort = Number(process.env.PM_UI_PORT) || (await freePort());
const preview = spawn("npx", ["vite", "preview", "--host", "127.0.0.1", "--port", String(uiPort), "--strictPort"], {
  cwd: uiDir,
  stdio: "ignore",
  detached: true,
});
let browser = null;
process.on("exit", () => {
  try {
    process.kill(-preview.pid, "SIGTERM");
  } catch {
    // Already gone.
  }
});
const origin = `http://127.0.0.1:${uiPort}/`;
await eventually("the preview server", async () => (await fetch(origin)).ok, 60000);

const chromiumArgs = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-background-networking", "--no-first-run"];
if (process.getuid?.() === 0) chromiumArgs.push("--no-sandbox");
browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: chromiumArgs, headless: true });
const host = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();

const page = await openWindow(binary, driverBinary);
const { inPage } = page;
const ui = elements(page);
const { step, failed } = steps();

// One text per layer: id, name, visibility and an FNV-1a hash of its pixels.
// Run as it stands in either engine.
const HASHES = `
  const engine = window.__pennymothEngine;
  if (!engine) return null;
  return engine.layers.map((layer) => {
    const pixels = engine.layerPixels(layer.id);
    let h = 2166136261;
    if (pixels) for (let i = 0; i < pixels.length; i++) { h ^= pixels[i]; h = Math.imul(h, 16777619); }
    return layer.id + "|" + layer.name + "|" + (layer.visible ? "shown" : "hidden") + "|" + (h >>> 0).toString(16);
  });`;
const hostHashes = () => host.evaluate(`(() => { ${HASHES} })()`);
const windowHashes = () => inPage(HASHES);

async function converged(timeoutMs = 30000) {
  let last = [];
  try {
    return await eventually(
      "both sides' layers to agree",
      async () => {
        last = await Promise.all([hostHashes(), windowHashes()]);
        return last[0] && last[1] && last[0].join() === last[1].join() ? last[0] : null;
      },
      timeoutMs,
    );
  } catch (error) {
    throw new Error(`${error.message}\nhost:   ${JSON.stringify(last[0])}\nwindow: ${JSON.stringify(last[1])}`);
  }
}

// A document point on the host's canvas, in its client space.
async function hostPoint(x, y) {
  const box = await host.getByTestId("canvas-box").boundingBox();
  const width = await host.evaluate(() => window.__pennymothEngine.width);
  const zoom = box.width / width;
  return { x: box.x + x * zoom, y: box.y + y * zoom };
}

const hostName = `Hana ${Math.random().toString(36).slice(2, 7)}`;
let code = null;

await step("the host starts a live session in Chromium", async () => {
  await host.goto(origin);
  await host.getByRole("button", { name: "Sign up" }).click();
  await host.getByLabel("Email").fill(`e2e-live-host-${Date.now()}@example.com`);
  await host.getByLabel("Password").fill("sketchbook-42");
  await host.getByRole("button", { name: "Create account" }).click();
  await host.getByText("No sketches yet").waitFor({ timeout: 30000 });
  // Named, so the window can tell the host's cursor by its label.
  const token = await host.evaluate(() => {
    const raw = Object.entries(localStorage).find(([key]) => key.startsWith("sb-") && key.endsWith("-auth-token"))[1];
    return JSON.parse(raw).access_token;
  });
  const named = await fetch(`${settings.url}/api/desktop/account`, {
    method: "POST",
    headers: { apikey: settings.publishableKey, authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ action: "updateDisplayName", displayName: hostName }),
  });
  assert.ok(named.ok, await named.text());

  await host.getByRole("button", { name: "New sketch" }).first().click();
  const create = host.getByRole("dialog", { name: "New sketch" });
  await create.getByRole("button", { name: /^Square\b/ }).click();
  await create.getByRole("button", { name: "Continue" }).click();
  await create.getByRole("button", { name: /^Cloud/ }).click();
  await host.getByTestId("layer-row").first().waitFor({ timeout: 30000 });
  const tip = host.getByRole("button", { name: "Got it" });
  if (await tip.isVisible()) await tip.click();

  await host.getByRole("button", { name: /^Live sketch/ }).click();
  const invite = host.getByRole("dialog", { name: "Invite to live sketch" });
  await invite.getByRole("tab", { name: "Session link" }).click();
  const link = await eventually("the session link", async () => {
    const value = await invite.getByRole("textbox", { name: "Session link" }).inputValue();
    return /\/sketch\/live\/[0-9a-f]{32}$/.test(value) ? value : null;
  });
  await invite.press("Escape");
  code = link.slice(-32);
});

await step("the window signs in through its own form and joins by the code", async () => {
  assert.ok(code, "no session to join");
  await signUpInWindow(ui, { emailPrefix: "e2e-live-guest" });
  await ui.click(button("Join live"));
  const field = await ui.waitFor(`//div[@role='dialog']//input[@aria-label='Live sketch link or code']`);
  await ui.type(field, code);
  await ui.click(`//div[@role='dialog']//button[@type='submit' and normalize-space()='Join live']`);
  await ui.waitFor(button("Live session options"), 30000);
  await eventually("the sketch to open", async () => (await ui.find(`//*[@role='status' and normalize-space()='Opening sketch…']`)).length === 0, 30000);
  await converged();
});

await step("the window shows the host's cursor", async () => {
  const cursor = `//*[@data-testid='remote-cursor' and contains(normalize-space(.), '${hostName}')]`;
  await eventually(
    "the host's cursor in the window",
    async () => {
      const a = await hostPoint(100, 100);
      await host.mouse.move(a.x, a.y);
      const b = await hostPoint(900, 900);
      await host.mouse.move(b.x, b.y, { steps: 4 });
      return (await ui.find(cursor)).length > 0;
    },
    30000,
  );
});

await step("both draw with real pointers and every layer is byte-identical on both sides", async () => {
  if (!hasXdotool()) throw new Error("xdotool is missing (scripts/packages/host.txt)");
  const before = await converged();
  // The host in the top band, the window in the bottom one: strokes that do
  // not meet in time and place must replay to the same bytes.
  await host.keyboard.press("p");
  const a = await hostPoint(80, 150);
  const b = await hostPoint(900, 260);
  await host.mouse.move(a.x, a.y);
  await host.mouse.down();
  await host.mouse.move(b.x, b.y, { steps: 20 });
  await host.mouse.up();
  await converged();

  const mouse = await realMouse(page);
  await mouse.dragDocument({ x: 100, y: 750 }, { x: 880, y: 640 }, 20);
  const after = await converged();
  assert.notDeepEqual(after, before, "nothing was drawn");
  assert.equal(after.length, before.length);
  // Both strokes landed on both sides: the window's own stroke too, not only the host's.
  const inked = await inPage(`
    const engine = window.__pennymothEngine;
    const pixels = engine.layerPixels(engine.activeLayerId);
    const at = (y0, y1) => { let n = 0; for (let y = y0; y < y1; y++) for (let x = 0; x < engine.width; x++) if (pixels[(y * engine.width + x) * 4 + 3]) n++; return n; };
    return [at(100, 320), at(580, 800)];`);
  assert.ok(inked[0] > 100 && inked[1] > 100, `inked rows: ${inked}`);
});

await step("the host ends the session and the window says so", async () => {
  await host.getByRole("button", { name: "Live session options" }).click();
  await host.getByRole("menuitem", { name: "End session for everyone" }).click();
  await ui.waitFor(`//*[@role='status' and contains(normalize-space(.), 'The live session has ended.')]`, 30000);
  await ui.waitFor(button("Join live"), 30000);
  await host.getByRole("button", { name: /^Live sketch/ }).waitFor({ timeout: 30000 });
});

await sleep(100);
await browser.close();
process.exit(failed() ? 1 : 0);

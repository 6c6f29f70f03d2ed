// Starts the real `pennymoth` window through WebKitWebDriver and drives its
// document: a sketch round trip over the command bridge, the sign-in
// callback reaching the page as an event, and window commands.
// Usage (inside an X display, e.g. under xvfb-run):
//   node window.e2e.mjs <path to pennymoth> <path to WebKitWebDriver>
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { join } from "node:path";
import assert from "node:assert/strict";
import { closeFromWindowManager, eventually, hasXdotool, openWindow, sleep, steps } from "./webdriver.mjs";

const [binary, driverBinary] = process.argv.slice(2);
if (!binary || !driverBinary) {
  console.error("usage: node window.e2e.mjs <pennymoth> <WebKitWebDriver>");
  process.exit(2);
}

const { env, opened, children, hasWindowManager, base, sid, wd, inPage, recordEvents } = await openWindow(
  binary,
  driverBinary,
);
const { step, failed } = steps();

await step("the window opens undecorated at 1440 x 900", async () => {
  const size = await inPage(`return [window.innerWidth, window.innerHeight];`);
  assert.deepEqual(size, [1440, 900]);
  assert.equal(await inPage(`return document.title;`), "Pennymoth");
});

await step("the window will not shrink below 960 x 600", async () => {
  if (!hasWindowManager) return;
  const innerSize = () => inPage(`return [window.innerWidth, window.innerHeight];`);
  // A size above the minimum is taken as asked, so the driver's resizing works.
  await wd("POST", `/session/${sid}/window/rect`, { width: 1200, height: 800 });
  await eventually("the window to be 1200 x 800", async () => (await innerSize()).join() === "1200,800");
  await wd("POST", `/session/${sid}/window/rect`, { width: 500, height: 300 }).catch(() => {});
  await sleep(300);
  const [w, h] = await innerSize();
  assert.ok(w >= 960 && h >= 600, `window shrank to ${w} x ${h}`);
  await wd("POST", `/session/${sid}/window/rect`, { width: 1440, height: 900 }).catch(() => {});
  await eventually("the window to be 1440 x 900 again", async () => {
    return (await innerSize()).join() === "1440,900";
  });
});

await step("a computer sketch round-trips through the host", async () => {
  const sketch = {
    id: "local-e2e0001",
    title: "End to end",
    width: 640,
    height: 480,
    updated_at: "2024-06-01T12:00:00.000Z",
    size_bytes: 99,
    thumbnail: null,
    canvas_data: '{"__v":1,"layers":[]}',
  };
  const result = await inPage(
    `const sketch = args[0];
     const id = await call("write_local_sketch", { sketch });
     const list = await call("list_local_sketches");
     const read = await call("read_local_sketch", { id });
     let invalid = null;
     try { await call("read_local_sketch", { id: "../../x" }); } catch (e) { invalid = e.message; }
     let missing = null;
     try { await call("write_local_sketch", { sketch: { id: "local-x" } }); } catch (e) { missing = e.message; }
     return { id, list, read, invalid, missing };`,
    sketch,
  );
  assert.equal(result.id, sketch.id);
  assert.deepEqual(result.read, sketch);
  assert.equal(result.list.length, 1);
  assert.equal(result.list[0].id, sketch.id);
  assert.equal("canvas_data" in result.list[0], false);
  assert.equal(result.invalid, "Invalid sketch id");
  assert.match(result.missing, /^invalid args `sketch` for command `write_local_sketch`: missing field `title`$/);
  const file = join(env.XDG_DATA_HOME, "com.pennymoth.desktop", "sketches", "local-e2e0001.json");
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), sketch);
});

await step("the sign-in callback reaches the page as an event", async () => {
  await recordEvents();
  const response = await fetch("http://127.0.0.1:19847/callback?code=e2e&state=s1");
  assert.equal(response.status, 200);
  assert.match(await response.text(), /You're signed in/);
  const events = await eventually("the oauth-callback event", async () => {
    const seen = await inPage(`return window.__e2eEvents.filter(([name]) => name === "oauth-callback");`);
    return seen.length ? seen : null;
  });
  assert.deepEqual(events, [["oauth-callback", "http://127.0.0.1:19847/callback?code=e2e&state=s1"]]);
});

await step("an event that arrives before the page's receiver is kept where the bridge looks", async () => {
  // As while the document's script is still loading: no receiver yet.
  await inPage(`delete window.__pennymothEmit; delete window.__pennymothEventQueue; return true;`);
  const response = await fetch("http://127.0.0.1:19847/callback?code=early");
  assert.equal(response.status, 200);
  const queued = await eventually("the parked event", () =>
    inPage(`return window.__pennymothEventQueue && window.__pennymothEventQueue.length ? window.__pennymothEventQueue : null;`),
  );
  assert.deepEqual(queued, [["oauth-callback", "http://127.0.0.1:19847/callback?code=early"]]);
  // A fresh page starts with its own receiver again.
  await wd("POST", `/session/${sid}/url`, { url: "pennymoth://app/index.html" });
  await eventually("the document", () => inPage(`return typeof window.__pennymothEmit === "function";`));
  await recordEvents();
});

await step("window commands maximise and restore the window", async () => {
  assert.equal(await inPage(`return await call("desktop_window_is_maximized");`), false);
  assert.equal(await inPage(`return await call("desktop_window_toggle_maximize");`), null);
  if (hasWindowManager) {
    await eventually("the window to maximise", () => inPage(`return call("desktop_window_is_maximized");`));
    await eventually("a window-resized event", () =>
      inPage(`return window.__e2eEvents.some(([name]) => name === "window-resized");`),
    );
    await inPage(`return await call("desktop_window_toggle_maximize");`);
    await eventually("the window to restore", async () => !(await inPage(`return call("desktop_window_is_maximized");`)));
    await eventually("the window to come back to 1440 x 900", async () => {
      const [w, h] = await inPage(`return [window.innerWidth, window.innerHeight];`);
      return w === 1440 && h === 900;
    });
  }
});

await step("a page other than the document gets no commands", async () => {
  await wd("POST", `/session/${sid}/url`, { url: "about:blank" });
  const answer = await inPage(
    `return await window.webkit.messageHandlers.pennymoth.postMessage({ cmd: "list_local_sketches", args: {} });`,
  );
  assert.deepEqual(answer, { error: "Commands are only taken from the Pennymoth document" });
  await wd("POST", `/session/${sid}/url`, { url: "pennymoth://app/index.html" });
  assert.deepEqual(await inPage(`return (await call("list_local_sketches")).length;`), 1);
});

await step("web pages open in the browser, not in the window", async () => {
  const site = createHttpServer((request, response) => response.end("<p>elsewhere</p>"));
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  const address = `http://127.0.0.1:${site.address().port}/elsewhere`;
  try {
    await inPage(`location.href = args[0]; return true;`, address);
    const lines = await eventually("the browser to be asked", () =>
      existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : null,
    );
    assert.deepEqual(lines, [address]);
    assert.equal(await inPage(`return location.href;`), "pennymoth://app/index.html");
    assert.equal(await inPage(`return (await call("list_local_sketches")).length;`), 1);
  } finally {
    site.close();
  }
});

await step("a second copy runs without the sign-in port", async () => {
  const second = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  children.push(second);
  let errors = "";
  second.stderr.on("data", (chunk) => (errors += chunk));
  try {
    await eventually("the second copy's bind message", () =>
      errors.includes("[pennymoth] OAuth callback server could not bind 127.0.0.1:19847: Address already in use"),
    );
    // The first copy still gets the callbacks.
    await recordEvents();
    const response = await fetch("http://127.0.0.1:19847/callback?code=again");
    assert.equal(response.status, 200);
    await eventually("the callback in the first copy", () =>
      inPage(`return window.__e2eEvents.some(([, payload]) => payload === "http://127.0.0.1:19847/callback?code=again");`),
    );
    assert.equal(second.exitCode, null, "the second copy ended");
    if (hasWindowManager && hasXdotool()) {
      // Closed by the window manager: the document has no unsaved work to
      // ask about, or no receiver at all, so the window closes by itself.
      closeFromWindowManager({ pid: second.pid });
      await eventually("the second copy to end", () => second.exitCode !== null, 10000);
      assert.equal(second.exitCode, 0);
    }
  } finally {
    second.kill("SIGTERM");
  }
});

await step("a close from the window manager waits for the document's answer", async () => {
  if (!hasWindowManager || !hasXdotool()) return;
  // A document that takes the request and does not answer yet (its leave
  // guard is asking "Keep editing" or "Leave without saving").
  await inPage(`
    window.__closeRequests = 0;
    const previous = window.__pennymothEmit;
    window.__pennymothEmit = (name, payload) => {
      if (name === "window-close-requested") { window.__closeRequests += 1; return true; }
      return typeof previous === "function" ? previous(name, payload) : false;
    };
    return true;`);
  closeFromWindowManager({ title: "Pennymoth" });
  await eventually("the close request in the page", () => inPage(`return window.__closeRequests === 1;`));
  // Longer than the host waits for a page that does not take the request.
  await sleep(3000);
  assert.equal(await inPage(`return window.__closeRequests;`), 1);
  assert.equal(await inPage(`return document.title;`), "Pennymoth");
});

await step("the document's answer closes the window and ends the program", async () => {
  // The window may be gone before the driver hears back, so do not wait.
  await inPage(`call("desktop_window_close"); return true;`).catch(() => {});
  await eventually("the session to lose its window", async () => {
    try {
      await wd("GET", `/session/${sid}/title`);
      return false;
    } catch {
      return true;
    }
  });
});

await fetch(`${base}/session/${sid}`, { method: "DELETE" }).catch(() => {});
assert.ok(existsSync(join(env.XDG_DATA_HOME, "applications", "com.pennymoth.desktop.desktop")));
console.log(failed() ? "window e2e: FAILED" : "window e2e: passed");
process.exit(failed() ? 1 : 0);

// What every end-to-end test of the real window needs: a throw-away HOME with
// a stand-in default browser, WebKitWebDriver launching `pennymoth
// --automation`, the WebDriver calls spoken with Node's own fetch, and a
// way to run script inside the document with the host's commands at hand.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";

/**
 * The command line of a window test that runs against the local backend: the
 * program, the driver and the backend's settings. Exits 2 on a wrong command
 * line, and 77 (skipped) when the backend has never been set up, so that a
 * machine without one still passes the rest of the suite.
 */
export function backendTestArgs() {
  const [binary, driverBinary, settingsPath = new URL("../../../.pennymoth-local/backend.json", import.meta.url).pathname] =
    process.argv.slice(2);
  if (!binary || !driverBinary) {
    console.error(`usage: node ${basename(process.argv[1])} <pennymoth> <WebKitWebDriver> [backend.json]`);
    process.exit(2);
  }
  if (!existsSync(settingsPath)) {
    console.log(`SKIP: ${settingsPath} is missing; start the local backend with scripts/backend.sh start`);
    process.exit(77);
  }
  return { binary, driverBinary, settingsPath };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function eventually(what, probe, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export function portIsFree(port) {
  return new Promise((resolve) => {
    const server = createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

/** Named checks that report and go on; `failed()` tells whether any did not pass. */
export function steps() {
  let failed = false;
  return {
    async step(name, run) {
      try {
        await run();
        console.log(`ok   ${name}`);
      } catch (error) {
        failed = true;
        console.log(`FAIL ${name}: ${error.stack || error}`);
      }
    },
    failed: () => failed,
  };
}

/**
 * Starts the program under WebKitWebDriver in a fresh HOME whose default
 * browser only writes the addresses it is given to `opened`, and waits for
 * the document. The HOME and every started process go away on exit.
 */
export async function openWindow(binary, driverBinary) {
  const home = mkdtempSync(join(tmpdir(), "pm-e2e-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
  };

  // A stand-in "default browser" so that opening a web address is observable
  // and no real browser starts.
  const opened = join(home, "opened.txt");
  const browser = join(home, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\necho "$1" >> "${opened}"\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(env.XDG_DATA_HOME, "applications", "pm-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=pm-e2e-browser.desktop\nx-scheme-handler/https=pm-e2e-browser.desktop\n",
  );

  const children = [];
  function cleanUp() {
    for (const child of children) {
      if (child.exitCode === null) child.kill("SIGTERM");
    }
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch {
      // The web engine's helpers may still be writing their caches as they go.
    }
  }
  process.on("exit", cleanUp);

  // A window manager makes maximise and full-screen real; without one the
  // window commands can only be checked for their answers.
  const hasWindowManager = spawnSync("sh", ["-c", "command -v openbox"]).status === 0;
  if (hasWindowManager) {
    children.push(spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" }));
    await sleep(500);
  }

  // Another copy of the program holding the sign-in port would take our
  // callbacks; wait for it to go away.
  await eventually("port 19847 to be free", () => portIsFree(19847), 60000);

  const driverPort = await freePort();
  const driver = spawn(driverBinary, [`--port=${driverPort}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  children.push(driver);
  const base = `http://127.0.0.1:${driverPort}`;

  async function wd(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  await eventually("the driver", async () => (await wd("GET", "/status")).ready);
  const session = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  const sid = session.sessionId;
  console.log(`session ${sid}`);

  // Runs `body` (an async function's text using `call`) in the page.
  async function inPage(body, ...args) {
    const script = `
      const done = arguments[arguments.length - 1];
      const call = async (cmd, args) => {
        const answer = await window.webkit.messageHandlers.pennymoth.postMessage({ cmd, args: args || {} });
        if (answer && "error" in answer) throw new Error(answer.error);
        return answer.ok;
      };
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`;
    const result = await wd("POST", `/session/${sid}/execute/async`, { script, args });
    if (result && result.error !== undefined) throw new Error(result.error);
    return result ? result.value : undefined;
  }

  // Keeps every event the page receives in window.__e2eEvents, still passing
  // it on to the document's own receiver.
  const recordEvents = () =>
    inPage(`
      window.__e2eEvents = [];
      const previous = window.__pennymothEmit;
      window.__pennymothEmit = (name, payload) => {
        window.__e2eEvents.push([name, payload]);
        if (typeof previous === "function") previous(name, payload);
      };`);

  await eventually("the document", async () =>
    inPage(`return document.readyState === "complete" && !!window.webkit.messageHandlers.pennymoth;`),
  );

  return { home, env, opened, children, hasWindowManager, base, sid, wd, inPage, recordEvents };
}

/** Runs xdotool (real X input); its output, trimmed. */
export function xdotool(...args) {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${run.stderr || run.status}`);
  return run.stdout.trim();
}

export const hasXdotool = () => spawnSync("sh", ["-c", "command -v xdotool"]).status === 0;

/**
 * Asks the window manager to close a shown window, as Alt+F4 does, picked by
 * the process that owns it or by its exact title.
 */
export function closeFromWindowManager({ pid, title }) {
  const found = pid ? ["search", "--sync", "--onlyvisible", "--pid", String(pid)]
                    : ["search", "--sync", "--onlyvisible", "--name", `^${title}$`];
  const window = xdotool(...found).split("\n")[0];
  xdotool("windowactivate", "--sync", window);
  xdotool("key", "--clearmodifiers", "alt+F4");
}

/** XPath for a button by its accessible label or its visible text. */
export const button = (name) =>
  `//button[@aria-label=${xpathText(name)} or normalize-space(.)=${xpathText(name)}]`;

/** XPath text literal, also for texts holding quotes. */
export function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text
    .split("'")
    .map((part) => `'${part}'`)
    .join(`, "'", `)})`;
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Element look-ups and real input events through the driver. */
export function elements({ sid, wd }) {
  const find = async (xpath, within) => {
    const path = within ? `/session/${sid}/element/${within}/elements` : `/session/${sid}/elements`;
    const found = await wd("POST", path, { using: "xpath", value: xpath });
    return found.map((entry) => entry[ELEMENT]);
  };
  const displayed = async (id) => wd("GET", `/session/${sid}/element/${id}/displayed`);
  const one = async (what, xpath, within, timeoutMs) =>
    eventually(
      what,
      async () => {
        for (const id of await find(xpath, within)) if (await displayed(id)) return id;
        return null;
      },
      timeoutMs,
    );
  return {
    find,
    /** The first shown element matching `xpath`, once there is one. */
    waitFor: (xpath, timeoutMs) => one(xpath, xpath, undefined, timeoutMs),
    async click(xpath, within) {
      const id = await one(xpath, xpath, within);
      await wd("POST", `/session/${sid}/element/${id}/click`, {});
      return id;
    },
    async type(id, text) {
      await wd("POST", `/session/${sid}/element/${id}/value`, { text });
    },
    async text(id) {
      return wd("GET", `/session/${sid}/element/${id}/text`);
    },
    async gone(xpath, timeoutMs) {
      await eventually(`${xpath} to go`, async () => (await find(xpath)).length === 0, timeoutMs);
    },
  };
}

// A fresh account with one new sketch kept on the computer, open in the editor.
// `size` is the start of the size button's label in the new-sketch dialog.
export async function signUpAndOpenComputerSketch(ui, { emailPrefix, size = "Square", openTimeoutMs = 30000 }) {
  const email = await signUpInWindow(ui, { emailPrefix });
  await ui.click(button("New sketch"));
  await ui.click(`//div[@role='dialog']//button[starts-with(normalize-space(.), '${size}')]`);
  await ui.click(button("Continue"));
  await ui.click(`//div[@role='dialog']//button[.//p[normalize-space()='Local']]`);
  await ui.waitFor(`//*[@data-testid='layer-row']`, openTimeoutMs);
  const gotIt = await ui.find(button("Got it"));
  if (gotIt.length > 0) await ui.click(button("Got it"));
  return email;
}

/** A fresh account made through the window's sign-in form; at its empty library. */
export async function signUpInWindow(ui, { emailPrefix }) {
  const email = `${emailPrefix}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.com`;
  await ui.waitFor(`//h1[normalize-space()='Welcome back']`, 30000);
  await ui.click(button("Sign up"));
  await ui.type(await ui.waitFor(`//input[@type='email']`), email);
  await ui.type(await ui.waitFor(`//input[@type='password']`), "sketchbook-42");
  await ui.click(button("Create account"));
  await ui.waitFor(`//*[normalize-space()='No sketches yet']`, 30000);
  return email;
}

/**
 * The real X pointer over the program's window (which has no frame, so page
 * coordinates are window coordinates). `dragDocument` strokes between points
 * of the open sketch and waits for the engine to finish the stroke.
 */
export async function realMouse({ inPage }) {
  const windowId = xdotool("search", "--sync", "--onlyvisible", "--name", "^Pennymoth$").split("\n")[0];
  xdotool("windowactivate", "--sync", windowId);
  const move = (x, y) => xdotool("mousemove", "--window", windowId, String(Math.round(x)), String(Math.round(y)));
  const drag = async (from, to, moves) => {
    move(from.x, from.y);
    xdotool("mousedown", "1");
    for (let i = 1; i <= moves; i++) {
      move(from.x + ((to.x - from.x) * i) / moves, from.y + ((to.y - from.y) * i) / moves);
      await sleep(30);
    }
    xdotool("mouseup", "1");
  };
  const toPage = async (points) =>
    inPage(
      `const engine = window.__pennymothEngine;
       const box = document.querySelector("[data-testid=canvas-box]").getBoundingClientRect();
       const zoom = box.width / engine.width;
       return args[0].map((p) => ({ x: box.left + p.x * zoom, y: box.top + p.y * zoom }));`,
      points,
    );
  return {
    windowId,
    move,
    drag,
    async dragDocument(from, to, moves) {
      const [a, b] = await toPage([from, to]);
      await drag(a, b, moves);
      await eventually("the stroke to end", () => inPage(`return !window.__pennymothEngine.isDrawing;`), 5000);
    },
  };
}

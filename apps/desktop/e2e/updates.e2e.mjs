// The updater in the real program: a feed served over HTTP, releases signed
// with a throw-away key (pm_update_sign), and the host's updater_check,
// updater_download_and_install and process_restart commands called from the
// document. Bad releases are refused with the updater's message while the
// app keeps answering; a good one is unpacked under the app-data folder,
// `current` switches to it and the restart runs the installed program.
// The same program's own banner is driven as a user would: it shows the
// offered version, "Later" hides that version across restarts, a newer one
// shows again, and "Install" installs and restarts.
//
//   node updates.e2e.mjs <pennymoth> <WebKitWebDriver> <pm_update_sign>
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { button, elements, eventually, openWindow, portIsFree, sleep, steps } from "./webdriver.mjs";

const [binary, driverBinary, signer] = process.argv.slice(2);
if (!binary || !driverBinary || !signer) {
  console.error("usage: updates.e2e.mjs <pennymoth> <WebKitWebDriver> <pm_update_sign>");
  process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), "pm-updates-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
const run = (command, args) => {
  const done = spawnSync(command, args, { encoding: "utf8" });
  if (done.status !== 0) throw new Error(`${command} ${args.join(" ")}: ${done.stderr}`);
  return done.stdout.trim();
};

// Two keys: the one the app trusts and a stranger's.
for (const who of ["trusted", "stranger"]) run(signer, ["keygen", join(work, `${who}.key`), join(work, `${who}.pub`)]);
const trustedSetting = run(signer, ["setting", join(work, "trusted.pub")]);

// A release whose program only notes that it was started (and how), so the
// restart into it is observable without a second window.
const marker = join(work, "restarted.txt");
function makeRelease(version, key) {
  const stage = join(work, `stage-${version}`);
  mkdirSync(join(stage, "bin"), { recursive: true });
  writeFileSync(join(stage, "bin", "pennymoth"), `#!/bin/sh\necho "${version} $0 $*" >> "${marker}"\n`);
  chmodSync(join(stage, "bin", "pennymoth"), 0o755);
  writeFileSync(join(stage, "VERSION"), `${version}\n`);
  const name = `pennymoth-${version}-${key}.tar.gz`;
  run("tar", ["--format=ustar", "-C", stage, "-czf", join(work, name), "bin", "VERSION"]);
  run(signer, ["sign", join(work, `${key}.key`), join(work, name), `timestamp:0\tfile:${name}\tversion:${version}`]);
  return name;
}

const files = new Map();
let manifest = null;
function offer(version, name, { tamper = false } = {}) {
  let bytes = readFileSync(join(work, name));
  const signature = run(signer, ["encode", join(work, `${name}.minisig`)]);
  if (tamper) {
    bytes = Buffer.from(bytes);
    bytes[bytes.length >> 1] ^= 0x20;
  }
  files.set(`/desktop/releases/${name}`, bytes);
  manifest = {
    version,
    notes: "",
    pub_date: "2026-12-01T00:00:00Z",
    platforms: { "linux-x86_64": { url: `releases/${name}`, size: bytes.length, signature } },
  };
}

let checks = 0;
const feed = createServer((request, response) => {
  if (request.url === "/desktop/update.json") {
    checks += 1;
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify(manifest));
  } else if (files.has(request.url)) {
    response.writeHead(200, { "Content-Type": "application/octet-stream" });
    response.end(files.get(request.url));
  } else {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
process.env.PENNYMOTH_AUTOMATION_UPDATE_ENDPOINT = `http://127.0.0.1:${feed.address().port}/desktop/update.json`;
process.env.PENNYMOTH_AUTOMATION_UPDATE_KEY = trustedSetting;

const good = makeRelease("0.1.6", "trusted");
const strangers = makeRelease("0.1.6", "stranger");
const later = makeRelease("0.1.7", "trusted");

// The banner's check runs as the program starts: the feed offers 0.1.6 from the first moment.
offer("0.1.6", good);
const win = await openWindow(binary, driverBinary);
const { env, wd } = win;
let { sid, inPage } = win;
let ui = elements(win);
const installRoot = join(env.XDG_DATA_HOME, "com.pennymoth.desktop", "app");
const check = () => inPage(`return await call("updater_check");`);
// inPage hands its extra arguments to the body as `args`.
const install = () => inPage(`return await call("updater_download_and_install", { version: args[0] });`, manifest.version)
  .then(() => "installed", (error) => error.message);
const { step, failed } = steps();

// A restart of the program in the same HOME (so the same stored preferences):
// a second session of the same driver.
async function restartProgram() {
  await wd("DELETE", `/session/${sid}`).catch(() => {});
  await eventually("the sign-in port to be free", () => portIsFree(19847), 60000);
  const before = checks;
  const session = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } },
  });
  sid = session.sessionId;
  const own = sid;
  inPage = async (body, ...args) => {
    const script = `
      const done = arguments[arguments.length - 1];
      const call = async (cmd, args) => {
        const answer = await window.webkit.messageHandlers.pennymoth.postMessage({ cmd, args: args || {} });
        if (answer && "error" in answer) throw new Error(answer.error);
        return answer.ok;
      };
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`;
    const result = await wd("POST", `/session/${own}/execute/async`, { script, args });
    if (result && result.error !== undefined) throw new Error(result.error);
    return result ? result.value : undefined;
  };
  ui = elements({ sid, wd });
  await eventually("the document", async () =>
    inPage(`return document.readyState === "complete" && !!window.webkit.messageHandlers.pennymoth;`),
  );
  // The start-up check has asked the feed; the banner follows within a moment or not at all.
  await eventually("the start-up update check", () => checks > before, 30000);
}

const BANNER = `//*[@role='dialog' and @aria-label='Desktop update available']`;
const bannerShown = async () => {
  for (const id of await ui.find(BANNER)) if (await wd("GET", `/session/${sid}/element/${id}/displayed`)) return true;
  return false;
};
const laterMark = (version) => inPage(`return localStorage.getItem(args[0]);`, `pennymoth-update-later:${version}`);

await step("the banner offers 0.1.6 with its texts and buttons", async () => {
  await ui.waitFor(BANNER, 30000);
  const texts = await inPage(`
    const banner = document.querySelector('[role="dialog"][aria-label="Desktop update available"]');
    return [...banner.querySelectorAll("p, button")].map((element) => element.textContent.trim());`);
  const want = ["Update", "A new Pennymoth is ready", "Install it here. Pennymoth will restart when it is done.", "Later", "Install"];
  if (JSON.stringify(texts) !== JSON.stringify(want)) throw new Error(JSON.stringify(texts));
});

await step("\"Later\" hides 0.1.6 for good, also after a restart", async () => {
  await ui.click(`${BANNER}${button("Later")}`);
  await ui.gone(BANNER);
  if ((await laterMark("0.1.6")) !== "1") throw new Error("the Later mark was not stored");
  await restartProgram();
  await sleep(2000);
  if (await bannerShown()) throw new Error("0.1.6 was offered again after Later");
});

await step("0.1.5 sees 0.1.6 in the feed, and nothing when the feed offers 0.1.5", async () => {
  offer("0.1.6", good);
  const found = await check();
  if (found?.version !== "0.1.6" || found.currentVersion !== "0.1.5") throw new Error(JSON.stringify(found));
  manifest.version = "0.1.5";
  const none = await check();
  if (none !== null) throw new Error(JSON.stringify(none));
});

const refusals = [
  ["a tampered archive", () => offer("0.1.6", good, { tamper: true }), "The update's signature does not match the downloaded file."],
  ["a release signed with another key", () => offer("0.1.6", strangers), "The update is signed with a key this app does not trust."],
  ["an old release offered as a newer version", () => offer("0.1.7", good), "The update's signature is not for version 0.1.7."],
];
for (const [what, prepare, message] of refusals) {
  await step(`${what} is refused and the app keeps working`, async () => {
    prepare();
    await check();
    const answer = await install();
    if (answer !== message) throw new Error(`answered ${answer}`);
    if (existsSync(join(installRoot, "current"))) throw new Error("something was installed");
    await inPage(`return await call("list_local_sketches");`);
  });
}

await step("0.1.7 shows the banner again; Install verifies, installs it and restarts into it", async () => {
  offer("0.1.7", later);
  await restartProgram();
  await ui.waitFor(BANNER, 30000);
  await ui.click(`${BANNER}${button("Install")}`);
  const started = await eventually(
    "the installed program to start",
    () => (existsSync(marker) ? readFileSync(marker, "utf8") : null),
    60000,
  );
  if (readlinkSync(join(installRoot, "current")) !== "versions/0.1.7") throw new Error("current was not switched");
  if (!started.startsWith(`0.1.7 ${join(installRoot, "current", "bin", "pennymoth")} `) || !started.includes("--automation"))
    throw new Error(`started as: ${started}`);
});

feed.close();
process.exit(failed() ? 1 : 0);

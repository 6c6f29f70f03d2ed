// The user's first minutes in the real window, against the local backend:
// Google sign-in through the browser and the host's loopback listener, then
// sketches kept on the computer beside an account sketch in the library.
// Usage (inside an X display, e.g. under xvfb-run):
//   node flows.e2e.mjs <path to pennymoth> <path to WebKitWebDriver> [backend.json]
// Exits 77 (skipped) when the local backend has never been set up.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { backendTestArgs, button, elements, eventually, openWindow, steps, xpathText } from "./webdriver.mjs";

const { binary, driverBinary, settingsPath } = backendTestArgs();
const backend = JSON.parse(readFileSync(settingsPath, "utf8"));
const REDIRECT = "http://127.0.0.1:19847/callback";
const ENTER = "\uE007";
const CONTROL = "\uE009";

const page = await openWindow(binary, driverBinary);
const { env, opened, inPage, recordEvents } = page;
const ui = elements(page);
const { step, failed } = steps();
const appData = join(env.XDG_DATA_HOME, "com.pennymoth.desktop");
const sketchesDir = join(appData, "sketches");
const verifierFile = join(appData, "oauth-pkce.json");

const base64url = (bytes) => Buffer.from(bytes).toString("base64url");
const localFiles = () =>
  existsSync(sketchesDir)
    ? readdirSync(sketchesDir)
        .filter((name) => name.endsWith(".json"))
        .map((name) => ({ name, sketch: JSON.parse(readFileSync(join(sketchesDir, name), "utf8")) }))
    : [];
const card = (title) => `//article[@data-testid='sketch-card' and @aria-label=${xpathText(title)}]`;
const shownTitles = () =>
  inPage(`return [...document.querySelectorAll("[data-testid=sketch-card]")].map((card) => card.getAttribute("aria-label"));`);
const badgeOf = (title) =>
  inPage(
    `const card = [...document.querySelectorAll("[data-testid=sketch-card]")].find((c) => c.getAttribute("aria-label") === args[0]);
     return card ? card.querySelector("span").textContent : null;`,
    title,
  );

// The session the backend client keeps in the page's storage.
const storedSession = () =>
  inPage(`
    const key = Object.keys(localStorage).find((name) => name.endsWith("-auth-token"));
    return key ? JSON.parse(localStorage.getItem(key)) : null;`);

const googleEmail = `e2e-google-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.com`;
let signedIn = false;

await step("Google sign-in completes through the browser and the loopback listener", async () => {
  await ui.waitFor(`//h1[normalize-space()='Welcome back']`, 30000);
  await recordEvents();
  await ui.click(button("Log in with Google"));

  // The host keeps the verifier and hands the authorize address to the browser.
  const authorize = await eventually("the browser to be sent to the authorize address", () => {
    if (!existsSync(opened)) return null;
    return readFileSync(opened, "utf8").trim().split("\n").find((line) => line.includes("/auth/v1/authorize"));
  });
  const verifier = readFileSync(verifierFile, "utf8");
  assert.match(verifier, /^[A-Za-z0-9_-]{43}$/);
  const address = new URL(authorize);
  assert.equal(address.origin + address.pathname, `${backend.url}/auth/v1/authorize`);
  assert.deepEqual(
    [...address.searchParams],
    [
      ["provider", "google"],
      ["redirect_to", REDIRECT],
      ["code_challenge", base64url(createHash("sha256").update(verifier).digest())],
      ["code_challenge_method", "s256"],
    ],
  );
  await ui.waitFor(button("Waiting for Google…"));

  // A code the backend never issued is refused and shown; the sign-in stays
  // pending, so the real callback can still finish it.
  const bogus = `${REDIRECT}?code=00000000-0000-0000-0000-000000000000`;
  assert.equal((await fetch(bogus)).status, 200);
  const refusal = await ui.waitFor(`//p[@role='alert']`);
  assert.equal(await ui.text(refusal), "invalid flow state, no valid flow state found");
  assert.ok(existsSync(verifierFile), "a refused exchange keeps the stored verifier");

  // What the user's browser does: show the consent page, submit it, follow
  // the redirect to the host.
  const consentPage = await fetch(authorize);
  assert.equal(consentPage.status, 200);
  const form = new URLSearchParams();
  for (const [, name, value] of (await consentPage.text()).matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) {
    form.append(name, value);
  }
  form.append("email", googleEmail);
  form.append("name", "Moth Tester");
  // The browser sends back the cookie the consent page set with its form token.
  const cookie = consentPage.headers.get("set-cookie").split(";")[0];
  const consent = await fetch(`${backend.url}/auth/v1/authorize`, {
    method: "POST",
    body: form,
    redirect: "manual",
    headers: { cookie },
  });
  assert.equal(consent.status, 303, await consent.text());
  const callback = consent.headers.get("location");
  assert.match(callback, /^http:\/\/127\.0\.0\.1:19847\/callback\?code=[0-9a-f-]{36}$/);
  const landing = await fetch(callback);
  assert.equal(landing.status, 200);
  assert.match(await landing.text(), /You're signed in/);

  const events = await eventually("the second oauth-callback event", async () => {
    const seen = await inPage(`return window.__e2eEvents.filter(([name]) => name === "oauth-callback");`);
    return seen.length === 2 ? seen : null;
  });
  assert.deepEqual(events, [
    ["oauth-callback", bogus],
    ["oauth-callback", callback],
  ]);

  // The code and the stored verifier became a session: the library shows.
  await ui.waitFor(`//*[normalize-space()='No sketches yet']`, 30000);
  const session = await storedSession();
  assert.equal(session?.user?.email, googleEmail);
  await eventually("the stored verifier to be cleared", () => !existsSync(verifierFile));
  signedIn = true;
});

await step("computer sketches: create, list beside an account sketch, rename, duplicate, delete", async () => {
  assert.ok(signedIn, "needs the signed-in window of the previous step");

  // An account sketch made elsewhere (the web app), older than anything made here.
  const { access_token: token } = await storedSession();
  const inserted = await fetch(`${backend.url}/rest/v1/sketches`, {
    method: "POST",
    headers: {
      apikey: backend.publishableKey,
      Authorization: `Bearer ${token}`,
      "Content-Type": "application/json",
      Prefer: "return=minimal",
    },
    body: JSON.stringify({
      title: "Account sketch",
      width: 800,
      height: 600,
      canvas_data: '{"__v":1,"layers":[]}',
      size_bytes: 21,
      updated_at: "2024-01-01T00:00:00.000Z",
    }),
  });
  assert.equal(inserted.status, 201, await inserted.text());

  // New sketch → Square → Continue → Local: the editor opens on it.
  await ui.click(button("New sketch"));
  await ui.click(`//button[.//span[normalize-space()='Square']]`);
  await ui.click(button("Continue"));
  await ui.waitFor(`//h2[normalize-space()='Where should it live?']`);
  assert.deepEqual(localFiles(), [], "nothing is written before the location is chosen");
  await ui.click(`//button[.//p[normalize-space()='Local']]`);

  // The drawing engine has started once it shows the new sketch's layer.
  await ui.waitFor(`//*[@data-testid='layer-row']`, 30000);
  await ui.click(button("Save sketch"));
  const [created] = await eventually("the sketch file", () => (localFiles().length === 1 ? localFiles() : null), 30000).catch(
    async (error) => {
      throw new Error(`${error.message}; the window shows: ${await inPage(`return document.body.innerText;`)}`);
    },
  );
  const original = created.sketch;
  assert.match(original.id, /^local-[0-9a-f-]{36}$/);
  assert.equal(created.name, `${original.id}.json`);
  assert.equal(original.title, "Untitled sketch");
  assert.deepEqual([original.width, original.height], [1000, 1000]);
  assert.equal(JSON.parse(original.canvas_data).__v, 1);
  assert.equal(original.size_bytes, Buffer.byteLength(original.canvas_data));
  assert.match(original.thumbnail, /^data:image\//);

  await ui.click(button("Back to library"));
  await eventually("both sketches listed", async () => (await shownTitles()).length === 2);
  assert.deepEqual(await shownTitles(), ["Untitled sketch", "Account sketch"]);
  assert.equal(await badgeOf("Untitled sketch"), "Local");
  assert.equal(await badgeOf("Account sketch"), "Cloud");

  // Rename on the card: the file keeps everything but title and time.
  await ui.click(`${card("Untitled sketch")}//button[@aria-label='Rename sketch']`);
  const field = await ui.waitFor(`//input[@aria-label='Sketch title']`);
  // Control+A rather than the driver's clear, whose blur would commit an empty title.
  await ui.type(field, `${CONTROL}a${CONTROL}Moth study${ENTER}`);
  await ui.waitFor(card("Moth study"));
  const renamed = await eventually("the file's new title", () => {
    const [file] = localFiles();
    return file?.sketch.title === "Moth study" ? file.sketch : null;
  });
  assert.ok(renamed.updated_at > original.updated_at, "a rename moves the time on");
  assert.deepEqual({ ...renamed, title: original.title, updated_at: original.updated_at }, original);

  // Duplicate: a second file with a fresh id and the same drawing.
  await ui.click(`${card("Moth study")}//button[@aria-label='Duplicate sketch']`);
  await ui.waitFor(card("Copy of Moth study"));
  const copy = await eventually("the copy's file", () =>
    localFiles().find((file) => file.sketch.title === "Copy of Moth study"),
  );
  assert.notEqual(copy.sketch.id, original.id);
  assert.match(copy.sketch.id, /^local-[0-9a-f-]{36}$/);
  assert.equal(copy.sketch.canvas_data, original.canvas_data);
  assert.deepEqual([copy.sketch.width, copy.sketch.height], [1000, 1000]);
  assert.deepEqual(await shownTitles(), ["Copy of Moth study", "Moth study", "Account sketch"]);

  // Delete asks first; cancelling keeps the file.
  const question = `//*[normalize-space()=${xpathText("“Copy of Moth study” will be removed from this computer. This can’t be undone.")}]`;
  await ui.click(`${card("Copy of Moth study")}//button[@aria-label='Delete sketch']`);
  await ui.waitFor(question);
  await ui.click(button("Cancel"));
  await ui.gone(question);
  assert.equal(localFiles().length, 2);

  await ui.click(`${card("Copy of Moth study")}//button[@aria-label='Delete sketch']`);
  await ui.waitFor(`//h2[normalize-space()='Delete sketch?']`);
  await ui.click(`//div[@role='dialog']${button("Delete")}`);
  await ui.gone(card("Copy of Moth study"));
  await eventually("the copy's file to go", () => localFiles().length === 1);
  assert.equal(localFiles()[0].sketch.id, original.id);
  assert.deepEqual(await shownTitles(), ["Moth study", "Account sketch"]);
});

console.log(failed() ? "flows e2e: FAILED" : "flows e2e: passed");
process.exit(failed() ? 1 : 0);

import { readFileSync } from 'node:fs';
import type { Browser, Page, TestInfo } from '@playwright/test';
import { addUserBrush, signUp } from './backend';
import { openSquareSketch } from './editorSketch';
import { expect } from './fixtures';

const names = new WeakMap<Page, string>();
const emails = new WeakMap<Page, string>();

export function emailOf(page: Page): string {
  return emails.get(page)!;
}

/** The display name a peer was given. */
export function nameOf(page: Page): string {
  return names.get(page)!;
}

/** The broadcast event a realtime frame carries, if any: binary user broadcasts or JSON frames of either protocol version. */
function broadcastEventOf(payload: string | Buffer): string | null {
  if (typeof payload !== 'string') {
    // kind 3: lengths of join ref, ref, topic and event at bytes 1–4, the fields from byte 7.
    if (payload[0] !== 3 || payload.length < 7) return null;
    const at = 7 + payload[1]! + payload[2]! + payload[3]!;
    return payload.subarray(at, at + payload[4]!).toString('utf8');
  }
  try {
    const frame = JSON.parse(payload) as unknown;
    const [event, body] = Array.isArray(frame) ? [frame[3], frame[4]] : [(frame as { event?: unknown }).event, (frame as { payload?: unknown }).payload];
    const inner = (body as { event?: unknown } | null)?.event;
    return event === 'broadcast' && typeof inner === 'string' ? inner : null;
  } catch {
    return null;
  }
}

/**
 * Collects the broadcast event names a page's sockets send, frame by frame,
 * as they are on the wire (after any gathering of stroke points). Pass it as
 * `newPeer`'s `watch` so it sees the socket from its opening.
 */
export function sentEventNames(names: string[]): (page: Page) => void {
  return (page) =>
    page.on('websocket', (socket) =>
      socket.on('framesent', ({ payload }) => {
        const name = broadcastEventOf(payload);
        if (name) names.push(name);
      }),
    );
}

/** A signed-up user in a browser context of their own, at the library. */
export async function newPeer(browser: Browser, testInfo: TestInfo, name: string, options: { brush?: boolean; watch?: (page: Page) => void } = {}): Promise<Page> {
  const { baseURL, viewport } = testInfo.project.use;
  const context = await browser.newContext({ baseURL, viewport });
  const page = await context.newPage();
  options.watch?.(page);
  const email = await signUp(page);
  emails.set(page, email);
  // A custom brush of the host's is what guests' brush strokes use.
  if (options.brush) await addUserBrush(email, { name: 'Soft dots', settings: { spacing: 20, sizeJitter: 0, hardness: 40 } });
  // Display names are unique across the backend; earlier runs left theirs behind.
  const shown = `${name} ${Math.random().toString(36).slice(2, 7)}`;
  await setDisplayName(page, shown);
  names.set(page, shown);
  return page;
}

const settings = JSON.parse(readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8')) as {
  url: string;
  publishableKey: string;
};

/** Names the user in their profile row, as the participants list reads it. */
async function setDisplayName(page: Page, name: string): Promise<void> {
  const session = await page.evaluate(() => {
    const raw = Object.entries(localStorage).find(([key]) => key.startsWith('sb-') && key.endsWith('-auth-token'))?.[1];
    return JSON.parse(raw!) as { access_token: string; user: { id: string } };
  });
  const answer = await fetch(`${settings.url}/api/desktop/account`, {
    method: 'POST',
    headers: { apikey: settings.publishableKey, authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ action: 'updateDisplayName', displayName: name }),
  });
  expect(answer.ok, await answer.clone().text()).toBe(true);
}

/** The host's own sketch, saved and live; gives the join link. */
export async function hostSession(page: Page): Promise<string> {
  await openSquareSketch(page);
  await page.getByRole('button', { name: /^Live sketch/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Invite to live sketch' });
  await dialog.getByRole('tab', { name: 'Session link' }).click();
  const field = dialog.getByRole('textbox', { name: 'Session link' });
  await expect(field).toHaveValue(/\/sketch\/live\/[0-9a-f]{32}$/);
  const link = await field.inputValue();
  await dialog.press('Escape');
  await expect(dialog).toHaveCount(0);
  return link;
}

/** Joins by the link from the library; waits until the sketch is open and following the session. */
export async function joinByLink(page: Page, link: string): Promise<void> {
  await page.getByRole('button', { name: 'Join live' }).click();
  const dialog = page.getByRole('dialog', { name: 'Join live sketch' });
  await dialog.getByLabel('Live sketch link or code').fill(link);
  await dialog.getByRole('button', { name: 'Join live' }).click();
  await expect(page.getByTestId('editor-screen')).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Opening sketch…' })).toHaveCount(0, { timeout: 30_000 });
  await expect(page.getByRole('button', { name: 'Live session options' })).toBeVisible();
}

/**
 * Waits until `from` shows `to`'s pointer: once it does, the channel carries
 * events from `to` to `from`.
 */
export async function seesCursorOf(from: Page, to: Page): Promise<void> {
  await expect(async () => {
    await to.mouse.move(10, 10);
    const box = (await to.getByTestId('canvas-box').boundingBox())!;
    await to.mouse.move(box.x + box.width - 4, box.y + box.height - 4, { steps: 3 });
    await expect(from.getByTestId('remote-cursor').filter({ hasText: nameOf(to) })).toBeVisible({ timeout: 1500 });
  }).toPass({ timeout: 30_000 });
}

/** One text per layer: id, name, visibility and a hash of its pixels. */
export async function layerHashes(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    return engine.layers.map((layer) => {
      const pixels = engine.layerPixels(layer.id);
      let h = 2166136261;
      if (pixels) {
        for (let i = 0; i < pixels.length; i++) {
          h ^= pixels[i]!;
          h = Math.imul(h, 16777619);
        }
      }
      return `${layer.id}|${layer.name}|${layer.visible ? 'shown' : 'hidden'}|${(h >>> 0).toString(16)}`;
    });
  });
}

/** Waits until every peer holds byte-identical layers; gives that common state. */
export async function converged(peers: Page[], timeout = 20_000): Promise<string[]> {
  let last: string[][] = [];
  await expect
    .poll(
      async () => {
        last = await Promise.all(peers.map(layerHashes));
        return last.every((h) => h.join() === last[0]!.join());
      },
      { timeout, intervals: [200, 300, 500] },
    )
    .toBe(true);
  return last[0]!;
}

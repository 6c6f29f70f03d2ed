import type { Page } from '@playwright/test';
import { backendMissing } from './backend';
import { drag } from './editorSketch';
import { expect, test } from './fixtures';
import { converged, emailOf, hostSession, joinByLink, layerHashes, nameOf, newPeer, seesCursorOf } from './livePeers';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

async function atLibrary(page: Page, notice: string | null): Promise<void> {
  await expect(page.getByRole('button', { name: 'Join live' })).toBeVisible({ timeout: 20_000 });
  if (notice) await expect(page.getByRole('status').filter({ hasText: notice })).toBeVisible();
}

async function participantNames(host: Page): Promise<string[]> {
  await host.getByRole('button', { name: 'Show everyone in this session' }).click();
  const list = host.getByRole('dialog', { name: 'Session participants' });
  const names = await list.getByRole('listitem').allInnerTexts();
  await host.keyboard.press('Escape');
  // Each row: the avatar's initials, then the name.
  return names.map((n) => n.split('\n').map((part) => part.trim()).filter(Boolean)[1]!);
}

test('three peers: late joiners, identical layers, participants, kick, leave and end', async ({ browser }, testInfo) => {
  test.setTimeout(300_000);
  const host = await newPeer(browser, testInfo, 'Hana');
  const ari = await newPeer(browser, testInfo, 'Ari');
  const bo = await newPeer(browser, testInfo, 'Bo');
  const link = await hostSession(host);

  // Drawn before anyone joins: the joiner opens the sketch as auto-save left it.
  await host.keyboard.press('p');
  const autosaved = host.waitForResponse((r) => r.url().includes('/rest/v1/sketches') && r.request().method() !== 'GET' && r.ok(), { timeout: 20_000 });
  await drag(host, { x: 30, y: 30 }, { x: 400, y: 40 });
  await autosaved;
  await joinByLink(ari, link);
  const saved = await layerHashes(host);
  // The guest's engine appears once its editor has opened the document.
  await expect.poll(() => layerHashes(ari).catch(() => null), { timeout: 20_000 }).toEqual(saved);

  // Bo comes in by invitation.
  await host.getByRole('button', { name: 'Invite to live session' }).click();
  const invite = host.getByRole('dialog', { name: 'Invite to live sketch' });
  await invite.getByLabel('Email address').fill(emailOf(bo));
  await invite.getByRole('button', { name: 'Send invite' }).click();
  await expect(invite).toContainText('Invite sent!');
  await invite.getByRole('button', { name: 'Done' }).click();
  const popup = bo.getByRole('dialog', { name: 'Live sketch invite (beta)' });
  await popup.getByRole('button', { name: /Join live/ }).click();
  await expect(bo.getByRole('button', { name: 'Live session options' })).toBeVisible({ timeout: 30_000 });
  await expect(bo.getByRole('status').filter({ hasText: 'Opening sketch…' })).toHaveCount(0, { timeout: 30_000 });

  const peers = [host, ari, bo];
  for (const from of peers) for (const to of peers) if (from !== to) await seesCursorOf(from, to);

  // All three at once, each in a row of tiles of its own: strokes that share
  // a tile at the same moment are not merged, by design.
  const before = await converged(peers);
  await Promise.all(peers.map((p) => p.keyboard.press('n')));
  // The paper's first tile row holds the stroke drawn before anyone joined.
  await Promise.all(peers.map((p, i) => drag(p, { x: 40, y: 300 + i * 256 }, { x: 230, y: 330 + i * 256 }, { steps: 20 })));
  expect(await converged(peers)).not.toEqual(before);

  await expect.poll(() => participantNames(host)).toEqual([nameOf(ari), nameOf(bo)].sort((a, b) => a.localeCompare(b)).concat(nameOf(host)));

  // The host removes Bo: Bo is out at once and told why; the others carry on without Bo.
  await host.getByRole('button', { name: 'Show everyone in this session' }).click();
  await host.getByRole('button', { name: `Remove ${nameOf(bo)} from session` }).click();
  await atLibrary(bo, 'The host removed you from the live session.');
  await host.keyboard.press('Escape');
  await expect.poll(() => participantNames(host)).toEqual([nameOf(ari), nameOf(host)]);

  // Ari leaves by choice, then comes back by the link.
  await ari.getByRole('button', { name: 'Live session options' }).click();
  await ari.getByRole('menuitem', { name: 'Leave session' }).click();
  await atLibrary(ari, null);
  await expect.poll(() => participantNames(host)).toEqual([nameOf(host)]);
  await joinByLink(ari, link);
  await converged([host, ari]);

  // The host ends it for everyone.
  await host.getByRole('button', { name: 'Live session options' }).click();
  await host.getByRole('menuitem', { name: 'End session for everyone' }).click();
  await atLibrary(ari, 'The live session has ended.');
  await expect(host.getByRole('button', { name: /^Live sketch/ })).toBeVisible();
});

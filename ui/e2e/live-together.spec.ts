import type { Page } from '@playwright/test';
import { backendMissing } from './backend';
import { drag } from './editorSketch';
import { expect, test } from './fixtures';
import { converged, hostSession, joinByLink, layerHashes, newPeer, seesCursorOf, sentEventNames } from './livePeers';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const engineCall = (page: Page, script: string) =>
  page.evaluate((body) => new Function('engine', body)(window.__pennymothEngine!) as unknown, script);

test('host and guest repeat each other: every tool, fills, layers, history and clear', async ({ browser }, testInfo) => {
  test.setTimeout(240_000);
  const sent: string[] = [];
  const host = await newPeer(browser, testInfo, 'Hana', { brush: true, watch: sentEventNames(sent) });
  const guest = await newPeer(browser, testInfo, 'Gus', { watch: sentEventNames(sent) });
  const link = await hostSession(host);
  await joinByLink(guest, link);
  await seesCursorOf(host, guest);
  await seesCursorOf(guest, host);

  const stroke = async (page: Page, key: string, from: { x: number; y: number }, to: { x: number; y: number }) => {
    if (key === 'e') await page.getByRole('button', { name: 'Eraser' }).click();
    else await page.keyboard.press(key);
    const before = (await layerHashes(page)).join();
    await drag(page, from, to);
    await expect.poll(async () => (await layerHashes(page)).join()).not.toBe(before);
    return converged([host, guest]);
  };

  await stroke(host, 'p', { x: 40, y: 40 }, { x: 200, y: 60 });
  await stroke(guest, 'n', { x: 40, y: 120 }, { x: 200, y: 140 });
  await stroke(guest, 'b', { x: 40, y: 200 }, { x: 200, y: 220 });
  await stroke(host, 'e', { x: 100, y: 20 }, { x: 100, y: 240 });

  await guest.getByRole('button', { name: 'Fill' }).click();
  const beforeFill = await layerHashes(guest);
  const at = await guest.getByTestId('canvas-box').boundingBox();
  await guest.mouse.click(at!.x + at!.width - 20, at!.y + at!.height - 20);
  expect(await converged([host, guest])).not.toEqual(beforeFill);

  // Ordinary drawing travels as points and fills, never as whole layers.
  expect([...new Set(sent)].sort()).toEqual(['cursor:move', 'fill:apply', 'stroke:begin', 'stroke:end', 'stroke:points']);
  expect(sent.filter((n) => n === 'stroke:begin')).toHaveLength(4);

  // Layers: added by one, drawn on, then shown, named, moved and deleted from both sides.
  await host.getByRole('button', { name: 'Add layer' }).click();
  let layers = await converged([host, guest]);
  expect(layers).toHaveLength(2);
  await stroke(host, 'p', { x: 260, y: 40 }, { x: 300, y: 200 });
  const [bottom, top] = layers.map((l) => l.split('|')[0]!);
  await engineCall(guest, `engine.toggleLayerVisibility('${top}')`);
  await engineCall(host, `engine.renameLayer('${bottom}', 'Paper, renamed')`);
  await engineCall(guest, `engine.reorderLayer('${top}', '${bottom}')`);
  layers = await converged([host, guest]);
  expect(layers.map((l) => l.split('|').slice(0, 3).join('|'))).toEqual([`${top}|Layer 1|hidden`, `${bottom}|Paper, renamed|shown`]);

  await engineCall(host, `engine.toggleLayerVisibility('${top}')`);
  await converged([host, guest]);

  // History: a stroke undone and redone, a layer deletion undone.
  // The fill above made the paper black: the eraser is what shows here.
  const drawn = await stroke(guest, 'e', { x: 300, y: 300 }, { x: 360, y: 320 });
  await guest.keyboard.press('Control+z');
  const undone = await converged([host, guest]);
  expect(undone).not.toEqual(drawn);
  await guest.keyboard.press('Control+y');
  expect(await converged([host, guest])).toEqual(drawn);
  await engineCall(host, `engine.removeLayer('${top}')`);
  expect(await converged([host, guest])).toHaveLength(1);
  await host.keyboard.press('Control+z');
  expect(await converged([host, guest])).toEqual(drawn);

  // Clearing empties both; undoing it brings everything back on both.
  await host.getByRole('button', { name: 'Clear Canvas' }).click();
  await host.getByRole('alertdialog', { name: 'Clear everything?' }).getByRole('button', { name: 'Clear' }).click();
  expect(await converged([host, guest])).toHaveLength(1);
  await host.keyboard.press('Control+z');
  expect(await converged([host, guest])).toEqual(drawn);
});

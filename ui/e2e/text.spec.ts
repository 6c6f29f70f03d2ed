// Texts through the real pointer and keyboard: the Text tool's click, the
// inline editor, its style bar, and a text that comes back editable after a
// save and a reopen.
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { clientPoint, openSquareSketch } from './editorSketch';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

test.beforeEach(async ({ page }) => {
  await signUp(page);
  await openSquareSketch(page);
});

interface TextState {
  id: string;
  name: string;
  content: string;
  bold: boolean;
  italic: boolean;
  color: string;
  /** Pixels of the layer with ink, and how many of them are clearly red. */
  inked: number;
  red: number;
}

async function texts(page: Page): Promise<TextState[]> {
  return page.evaluate(() => {
    const engine = window.__pennymothEngine!;
    return engine.layers
      .filter((l) => l.isText && l.text)
      .map((l) => {
        const pixels = engine.layerPixels(l.id)!;
        let inked = 0;
        let red = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          if (pixels[i + 3]! === 0) continue;
          inked++;
          if (pixels[i]! > 200 && pixels[i + 1]! < 60 && pixels[i + 2]! < 60 && pixels[i + 3]! > 200) red++;
        }
        const t = l.text!;
        return { id: l.id, name: l.name, content: t.content, bold: t.bold, italic: t.italic, color: t.color, inked, red };
      });
  });
}

async function clickAt(page: Page, x: number, y: number): Promise<void> {
  const p = await clientPoint(page, x, y);
  await page.mouse.click(p.x, p.y);
}

const field = (page: Page) => page.getByRole('textbox', { name: 'Text', exact: true });

test('a text is typed, restyled, saved and reopened, and still edits', async ({ page }) => {
  test.setTimeout(180_000);
  const textButton = page.getByRole('button', { name: 'Text', exact: true });
  await expect(textButton).toBeEnabled();
  await expect(textButton).not.toHaveAttribute('title', /coming soon/);
  await page.keyboard.press('t');
  await expect(textButton).toHaveAttribute('aria-pressed', 'true');

  await clickAt(page, 200, 300);
  await expect(field(page)).toBeFocused();
  await expect(field(page)).toHaveAttribute('placeholder', 'Type here…');
  await page.keyboard.type('Moth');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('wings');
  // Typing stays in the field until the commit.
  expect((await texts(page))[0]!.content).toBe('');

  const bar = page.getByRole('toolbar', { name: 'Text style' });
  await bar.getByRole('button', { name: 'Bold' }).click();
  await bar.getByRole('button', { name: 'Italic' }).click();
  await expect(bar.getByRole('button', { name: 'Bold' })).toHaveAttribute('aria-pressed', 'true');
  await expect(bar.getByRole('combobox', { name: 'Font' }).locator('option').first()).toHaveText('System default');
  await bar.getByLabel('Text colour').fill('#ff0000');
  await field(page).press('Enter');
  await expect(field(page)).toHaveCount(0);

  const [made] = await texts(page);
  expect(made).toMatchObject({ content: 'Moth\nwings', bold: true, italic: true, color: 'rgb(255,0,0)' });
  expect(made!.red).toBeGreaterThan(50);
  // The committed text gives the layer row its name, and the tool is the Text tool again.
  await expect(page.getByTestId('layer-row').filter({ hasText: 'Moth' })).toHaveCount(1);
  await expect(textButton).toHaveAttribute('aria-pressed', 'true');

  await expect(page.getByRole('button', { name: 'Saved' })).toBeVisible({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Back to library' }).click();
  await page.getByRole('article', { name: 'Untitled sketch', exact: true }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(2, { timeout: 30_000 });
  await expect(page.getByRole('status').filter({ hasText: 'Opening sketch…' })).toHaveCount(0, { timeout: 30_000 });
  const [reopened] = await texts(page);
  expect(reopened).toMatchObject({ content: 'Moth\nwings', bold: true, italic: true, color: 'rgb(255,0,0)' });
  // Drawn again from its record on open, to the same pixels.
  expect(reopened!.inked).toBe(made!.inked);

  await page.keyboard.press('v');
  const p = await clientPoint(page, 215, 290);
  await page.mouse.dblclick(p.x, p.y);
  await expect(field(page)).toBeFocused();
  expect(await field(page).evaluate((el: HTMLTextAreaElement) => [el.value, el.selectionStart, el.selectionEnd])).toEqual(['Moth\nwings', 0, 10]);
  await page.keyboard.type('Dusk');
  await page.keyboard.press('Enter');
  expect((await texts(page))[0]).toMatchObject({ content: 'Dusk', name: 'Dusk', bold: true });
});

test('Escape cancels, Delete removes, an empty commit becomes "Text", and only a late press outside commits', async ({ page }) => {
  test.setTimeout(180_000);
  const textButton = page.getByRole('button', { name: 'Text', exact: true });
  await page.keyboard.press('t');
  await clickAt(page, 100, 200);
  await page.keyboard.type('never kept');
  await page.keyboard.press('Escape');
  await expect(field(page)).toHaveCount(0);
  const [cancelled] = await texts(page);
  expect(cancelled).toMatchObject({ content: '', name: 'Text', inked: 0 });
  // The cancelled text stays selected, and Delete removes it.
  await expect(page.getByRole('button', { name: 'Select' })).toHaveAttribute('aria-pressed', 'true');
  await page.keyboard.press('Delete');
  expect(await texts(page)).toHaveLength(0);
  await expect(textButton).toHaveAttribute('aria-pressed', 'true');

  await clickAt(page, 100, 500);
  await expect(field(page)).toBeFocused();
  await page.keyboard.press('Enter');
  expect((await texts(page))[0]).toMatchObject({ content: 'Text', name: 'Text' });
  expect((await texts(page))[0]!.inked).toBeGreaterThan(0);

  // A press outside within half a second of opening belongs to the opening
  // gesture; time stands still here so a slow machine cannot pass it by.
  const create = await clientPoint(page, 100, 800);
  const outside = await clientPoint(page, 700, 100);
  await page.clock.install();
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.mouse.click(create.x, create.y);
  await page.mouse.click(outside.x, outside.y);
  await page.clock.runFor(100);
  await expect(field(page)).toBeFocused();
  await page.keyboard.type('late');
  await page.clock.runFor(500);
  await page.mouse.click(outside.x, outside.y);
  await page.clock.resume();
  await expect(field(page)).toHaveCount(0);
  expect((await texts(page))[1]).toMatchObject({ content: 'late' });
  // That press only closed the editor: it made no new text.
  expect(await texts(page)).toHaveLength(2);
});

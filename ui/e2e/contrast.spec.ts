import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from './backend';
import { expect, test } from './fixtures';

// Every screen in both themes against WCAG AA text contrast (axe-core's
// colour-contrast rule, run inside the page).

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

interface Finding {
  target: string;
  html: string;
  summary: string;
}

async function contrastFindings(page: Page): Promise<Finding[]> {
  // Transitions and animations would be measured half-way.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (ctx: Document, opts: object) => Promise<{ violations: Array<{ nodes: Array<{ target: unknown[]; html: string; failureSummary?: string }> }> }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 160), summary: (n.failureSummary ?? '').split('\n').slice(1).join(' ').trim() })),
    );
  });
}

for (const theme of ['light', 'dark'] as const) {
  test.describe(`${theme} theme`, () => {
    test.beforeEach(async ({ page }) => {
      await page.addInitScript((t) => localStorage.setItem('global:theme', t), theme);
    });

    test('sign-in screen', async ({ page }) => {
      await page.goto('./');
      await expect(page.getByRole('button', { name: 'Sign up' })).toBeVisible();
      await expect(page.locator('html')).toHaveClass(theme === 'dark' ? /\bdark\b/ : /^(?!.*\bdark\b)/);
      expect(await contrastFindings(page)).toEqual([]);
    });

    test.describe('signed in', () => {
      test.beforeAll(async () => {
        const missing = await backendMissing();
        test.skip(missing !== null, `needs the local backend: ${missing}`);
      });

      test('library, new-sketch dialog, and the editor with its panels', async ({ page }) => {
        await signUp(page);
        expect(await contrastFindings(page), 'library').toEqual([]);

        await page.getByRole('button', { name: 'New sketch' }).first().click();
        const dialog = page.getByRole('dialog', { name: 'New sketch' });
        expect(await contrastFindings(page), 'new-sketch sizes').toEqual([]);
        await dialog.getByRole('button', { name: /^Square\b/ }).click();
        await dialog.getByRole('button', { name: 'Continue' }).click();
        await expect(dialog.getByRole('button', { name: /^Cloud/ })).toBeVisible();
        expect(await contrastFindings(page), 'new-sketch storage').toEqual([]);
        await dialog.getByRole('button', { name: /^Cloud/ }).click();
        await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 60_000 });
        // A second layer: one row selected and one not.
        await page.getByRole('button', { name: 'Add layer' }).click();
        await expect(page.getByTestId('layer-row')).toHaveCount(2);
        expect(await contrastFindings(page), 'editor with the auto-save tip').toEqual([]);
        await page.getByRole('button', { name: 'Got it' }).click();
        expect(await contrastFindings(page), 'editor').toEqual([]);

        const panels: Array<[string, () => Promise<unknown>]> = [
          ['More menu', () => page.getByRole('button', { name: 'More' }).click()],
          ['brush flyout', () => page.getByRole('button', { name: 'Brush', exact: true }).click()],
          ['Utility menu', () => page.getByRole('button', { name: 'Utility' }).click()],
          ['Stabilize popover', () => page.getByRole('button', { name: /^Stabilize/ }).click()],
          ['slider popover', () => page.getByRole('button', { name: 'Size slider' }).click()],
          ['colour picker', () => page.getByRole('button', { name: 'Main colour' }).click()],
          ['clear-canvas dialog', () => page.getByRole('button', { name: 'Clear Canvas' }).click()],
        ];
        for (const [name, open] of panels) {
          await open();
          expect(await contrastFindings(page), name).toEqual([]);
          await page.keyboard.press('Escape');
          // Panels without an Escape of their own close from their backdrop.
          for (const backdrop of ['Close slider', 'Close colour picker']) {
            const button = page.getByRole('button', { name: backdrop });
            if (await button.isVisible()) await button.click();
          }
        }
      });
    });
  });
}

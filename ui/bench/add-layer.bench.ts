// "Add layer" on big sketches through the real editor, with auto-save on as a
// user has it: where each press's time goes, what the auto-save after it
// costs, and how much memory the page holds before opening, with the sketch
// open and after returning to the library. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process';
import type { Page } from '@playwright/test';
import { backendMissing, signUp } from '../e2e/backend';
import { expect, test } from '../e2e/fixtures';

const SIDES = (process.env.PM_BENCH_SIDES ?? '2000,10000').split(',').map(Number);
const PRESSES = Number(process.env.PM_BENCH_PRESSES ?? 6);

const mib = (bytes: number) => (bytes / 1048576).toFixed(0);

test.use({
  launchOptions: {
    executablePath: '/usr/bin/chromium',
    args: [
      '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--js-flags=--expose-gc',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  },
});

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

/** Resident KiB of this browser's processes of a type ('renderer', 'GPU'), summed. */
async function residentKiB(page: Page, type: string): Promise<number> {
  const session = await page.context().browser()!.newBrowserCDPSession();
  try {
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    const ids = processInfo.filter((p) => p.type === type).map((p) => String(p.id));
    if (!ids.length) return 0;
    return execFileSync('ps', ['-o', 'rss=', '-p', ids.join(',')], { encoding: 'utf8' })
      .split('\n')
      .map((line) => Number.parseInt(line.trim(), 10))
      .filter(Number.isFinite)
      .reduce((a, b) => a + b, 0);
  } finally {
    await session.detach();
  }
}

async function memory(page: Page, label: string): Promise<string> {
  await page.evaluate(async () => {
    const gc = (window as unknown as { gc?: () => void }).gc;
    for (let i = 0; i < 3; i++) {
      gc?.();
      await new Promise((r) => setTimeout(r, 200));
    }
  });
  const cdp = await page.context().newCDPSession(page);
  try {
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const wasm = await page.evaluate(() => window.__pennymothEngine?.coreMemoryBytes ?? 0);
    return `${label}: JS heap ${mib(usedSize)} MiB, engine wasm ${mib(wasm)} MiB, renderers resident ${mib((await residentKiB(page, 'renderer')) * 1024)} MiB, GPU process resident ${mib((await residentKiB(page, 'GPU')) * 1024)} MiB`;
  } finally {
    await cdp.detach();
  }
}

/** CPU time the browser's GPU process has used so far, in milliseconds. */
async function gpuCpuMs(page: Page): Promise<number> {
  const session = await page.context().browser()!.newBrowserCDPSession();
  try {
    const { processInfo } = await session.send('SystemInfo.getProcessInfo');
    return processInfo.filter((p) => p.type === 'GPU').reduce((sum, p) => sum + p.cpuTime * 1000, 0);
  } finally {
    await session.detach();
  }
}

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
  hitCount?: number;
}

/** Self time by function, from a CPU profile: where a press's page time goes. */
function busiest(profile: { nodes: ProfileNode[]; samples?: number[]; timeDeltas?: number[] }): string {
  const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  (profile.samples ?? []).forEach((id, i) => {
    const frame = byNode.get(id)?.callFrame;
    const key = frame ? `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}` : '?';
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas?.[i] ?? 0) / 1000);
  });
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 15)
    .map(([k, ms]) => `  ${ms.toFixed(0)} ms ${k}`)
    .join('\n');
}

type Timings = Record<string, number>;

/** Wraps the engine's stages so each press can be split into them. */
async function instrument(page: Page): Promise<void> {
  await page.evaluate(() => {
    const engine = window.__pennymothEngine as unknown as Record<string, unknown> & {
      core: Record<string, unknown>;
      compositor: Record<string, unknown>;
    };
    const w = window as unknown as { __t: Record<string, number>; __saves: number };
    w.__t = {};
    w.__saves = 0;
    const wrap = (target: Record<string, unknown>, name: string, key: string) => {
      const original = target[name] as (...args: unknown[]) => unknown;
      target[name] = function (this: unknown, ...args: unknown[]) {
        const start = performance.now();
        const result = original.apply(this, args);
        const done = () => (w.__t[key] = (w.__t[key] ?? 0) + performance.now() - start);
        if (result instanceof Promise) return result.finally(done);
        done();
        return result;
      };
    };
    const core = engine.core;
    const proto = Object.getPrototypeOf(core) as Record<string, unknown>;
    for (const name of ['addLayer', 'layers', 'thumbnail', 'contentHash', 'pngFilterLayer', 'preview', 'writeDocument']) {
      core[name] = (proto[name] as (...a: unknown[]) => unknown).bind(core);
      wrap(core, name, `core.${name}`);
    }
    wrap(engine.compositor, 'createLayer', 'compositor.createLayer');
    wrap(engine.compositor, 'render', 'compositor.render');
    wrap(engine.compositor, 'uploadFull', 'compositor.uploadFull');
    wrap(engine, 'applyEffects', 'facade.applyEffects');
    wrap(engine, 'updateThumbnail', 'facade.updateThumbnail');
    wrap(engine, 'serializeDocument', 'save.serializeDocument');
    wrap(engine, 'thumbnailDataUrl', 'save.thumbnailDataUrl');
    const serialize = engine.serializeDocument as () => Promise<unknown>;
    engine.serializeDocument = () => serialize.call(engine).finally(() => w.__saves++);
  });
}

async function press(page: Page, layers: number, profile: boolean): Promise<{ shownMs: number; saveMs: number; t: Timings }> {
  await page.evaluate(() => {
    const w = window as unknown as { __t: Record<string, number>; __click: number; __busy: number; __observer?: PerformanceObserver };
    w.__t = {};
    w.__busy = 0;
    w.__observer?.disconnect();
    w.__observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) if (entry.startTime >= w.__click) w.__busy += entry.duration;
    });
    w.__observer.observe({ type: 'longtask' });
    document.addEventListener('click', () => (w.__click = performance.now()), { capture: true, once: true });
  });
  const saves = await page.evaluate(() => (window as unknown as { __saves: number }).__saves);
  const gpuBefore = await gpuCpuMs(page);
  const cdp = profile ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  await page.getByRole('button', { name: 'Add layer' }).click();
  await expect(page.getByTestId('layer-row')).toHaveCount(layers, { timeout: 300_000 });
  if (cdp) {
    const { profile: result } = await cdp.send('Profiler.stop');
    await cdp.detach();
    console.log(`busiest functions of the press to ${layers} layers:\n${busiest(result)}`);
  }
  const shownMs = await page.evaluate(async () => {
    const w = window as unknown as { __click: number };
    // Two frames: the composite that shows the new row has been presented.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - w.__click;
  });
  const gpu = (await gpuCpuMs(page)) - gpuBefore;
  const t = await page.evaluate(() => {
    const w = window as unknown as { __t: Record<string, number>; __busy: number };
    return { ...w.__t, busy: w.__busy };
  });
  (t as Timings).gpu = gpu;
  const saveStart = Date.now();
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __saves: number }).__saves), { timeout: 600_000 })
    .toBeGreaterThan(saves);
  const saveMs = Date.now() - saveStart;
  const all = await page.evaluate(() => ({ ...(window as unknown as { __t: Record<string, number> }).__t }));
  return { shownMs, saveMs, t: { ...all, shown: shownMs, ...Object.fromEntries(Object.entries(t).map(([k, v]) => [`press.${k}`, v])) } };
}

for (const side of SIDES) {
  test(`add layer on a ${side} × ${side} sketch, auto-save on, then back to the library`, async ({ page }) => {
    test.setTimeout(1_800_000);
    page.on('console', (m) => {
      if (m.type() === 'error') console.log(`page error: ${m.text()}`);
    });
    await signUp(page);
    const load = () => execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ').slice(0, 1).join('');
    const lines = [`load at start ${load()}`, await memory(page, 'library before opening')];
    await page.getByRole('button', { name: 'New sketch' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New sketch' });
    await dialog.getByRole('button', { name: /^Custom\b/ }).click();
    await dialog.getByLabel('Width (px)').fill(String(side));
    await dialog.getByLabel('Height (px)').fill(String(side));
    const note = dialog.getByRole('note');
    if (await note.count()) lines.push(`dialog says: ${await note.first().innerText()}`);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByRole('button', { name: /^Cloud/ }).click();
    await expect(page.getByTestId('layer-row')).toHaveCount(1, { timeout: 120_000 });
    await instrument(page);
    for (let i = 0; i < PRESSES; i++) {
      // Past the size's layer limit the press adds nothing (the panel says why).
      if (!(await page.evaluate(() => window.__pennymothEngine!.canAddLayer))) break;
      const layers = (await page.getByTestId('layer-row').count()) + 1;
      const { shownMs, saveMs, t } = await press(page, layers, process.env.PM_BENCH_PROFILE === String(layers));
      const core = t['press.core.addLayer'] ?? 0;
      const compositor = (t['press.compositor.createLayer'] ?? 0) + (t['press.compositor.render'] ?? 0) + (t['press.compositor.uploadFull'] ?? 0);
      const facade = (t['press.facade.applyEffects'] ?? 0) - (t['press.compositor.createLayer'] ?? 0) - (t['press.compositor.uploadFull'] ?? 0);
      // Long tasks on the page's thread, less the engine's share: React and the rest of the page.
      const react = (t['press.busy'] ?? 0) - core - compositor - facade;
      const f = (v: number | undefined) => (v ?? 0).toFixed(0);
      lines.push(
        `${side}² → ${layers} layers: click→shown ${f(shownMs)} ms: core ${f(core)} + facade ${f(facade)} (thumbnail ${f(t['press.facade.updateThumbnail'])}) + compositor ${f(compositor)} (render ${f(t['press.compositor.render'])}) + React/page ${f(react)} (main thread busy ${f(t['press.busy'])}); GPU process CPU ${f(t['press.gpu'])} ms; ` +
          `auto-save after it ${saveMs} ms wall (serialize ${f(t['save.serializeDocument'])}, of it contentHash ${f(t['core.contentHash'])}, pngFilter ${f(t['core.pngFilterLayer'])}, writeDocument ${f(t['core.writeDocument'])}; preview ${f(t['save.thumbnailDataUrl'])})`,
      );
      console.log(lines[lines.length - 1]);
    }
    lines.push(await memory(page, `editor open, ${await page.getByTestId('layer-row').count()} layers`));
    const saveError = page.getByText(/could not|failed/i);
    if (await saveError.count()) lines.push(`save status: ${await saveError.first().innerText()}`);
    await page.getByRole('button', { name: 'Back to library' }).click();
    const leave = page.getByRole('button', { name: 'Leave without saving' });
    if (await leave.isVisible({ timeout: 5000 }).catch(() => false)) await leave.click();
    await expect(page.getByRole('button', { name: 'New sketch' }).first()).toBeVisible({ timeout: 300_000 });
    await page.waitForTimeout(2000);
    lines.push(await memory(page, 'library after closing'));
    lines.push(`load at end ${load()}`);
    console.log(lines.join('\n'));
  });
}

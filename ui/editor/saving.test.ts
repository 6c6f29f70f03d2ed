import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SketchSaveRequest } from '../services/sketches';
import { OFFLINE_TEXT } from './failures';
import { initialAutosave, SAVE_FALLBACK_ERROR, SaveController, type SaveDeps } from './saving';

interface Harness {
  controller: SaveController;
  requests: SketchSaveRequest[];
  autosaveWrites: Array<[string, boolean]>;
  /** Resolves (or rejects) the oldest save still waiting for the store. */
  settle(result?: { id: string } | Error): Promise<void>;
}

function harness(overrides: Partial<SaveDeps> = {}): Harness {
  const requests: SketchSaveRequest[] = [];
  const autosaveWrites: Array<[string, boolean]> = [];
  const waiting: Array<{ resolve: (v: { id: string }) => void; reject: (e: Error) => void }> = [];
  const controller = new SaveController({
    isGuest: false,
    storage: 'account',
    width: 100,
    height: 50,
    initialSketchId: null,
    launchTitle: 'Untitled sketch',
    initialAutosave: true,
    content: async () => ({ canvasJson: '{"é":1}', thumbnail: 'data:image/jpeg;base64,' }),
    saveSketch: (request) =>
      new Promise((resolve, reject) => {
        requests.push(request);
        waiting.push({ resolve, reject });
      }),
    writeAutosave: (id, on) => autosaveWrites.push([id, on]),
    onChange: () => {},
    log: () => {},
    ...overrides,
  });
  return {
    controller,
    requests,
    autosaveWrites,
    async settle(result = { id: 'row-1' }) {
      const next = waiting.shift();
      if (!next) throw new Error('no save is waiting');
      if (result instanceof Error) next.reject(result);
      else next.resolve(result);
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('SaveController', () => {
  it('a new sketch saves 500 ms after the last change, adopts its id and records auto-save', async () => {
    const h = harness();
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(400);
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(499);
    expect(h.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(1);
    expect(h.requests[0]).toMatchObject({ sketchId: null, sizeBytes: 8, width: 100, height: 50, storage: 'account' });
    await h.settle({ id: 'row-9' });
    expect(h.controller.sketchId).toBe('row-9');
    expect(h.autosaveWrites).toEqual([['row-9', true]]);
    expect(h.controller.status).toBe('saved');
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.controller.status).toBe('idle');
  });

  it('collapses saves requested during a save into one follow-up 100 ms after it ends', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    void h.controller.save();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 3; i++) expect(await h.controller.save()).toBe('row-1');
    expect(h.requests).toHaveLength(1);
    await h.settle();
    await vi.advanceTimersByTimeAsync(99);
    expect(h.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(2);
    await h.settle();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.requests).toHaveLength(2);
  });

  it('a failure shows its message, keeps the sketch dirty, and the next change saves again', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(500);
    await h.settle(new Error('Not signed in'));
    expect(h.controller.status).toBe('error');
    expect(h.controller.errorText).toBe('Not signed in');
    expect(h.controller.unsaved).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.requests).toHaveLength(1);
    expect(h.controller.status).toBe('error');

    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.controller.errorText).toBe('');
    await h.settle();
    expect(h.controller.status).toBe('saved');
  });

  it('an unanswered save is offline, goes again by itself with growing waits, and then counts as saved', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(500);
    await h.settle(new Error('TypeError: Failed to fetch'));
    expect(h.controller.status).toBe('offline');
    expect(h.controller.errorText).toBe(OFFLINE_TEXT);
    await vi.advanceTimersByTimeAsync(1999);
    expect(h.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(2);
    await h.settle(new Error('TypeError: Failed to fetch'));
    await vi.advanceTimersByTimeAsync(3999);
    expect(h.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests).toHaveLength(3);
    expect(h.controller.unsaved).toBe(true);
    await h.settle();
    expect(h.controller.status).toBe('saved');
    expect(h.controller.unsaved).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.requests).toHaveLength(3);
  });

  it('the browser coming back online retries at once', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    void h.controller.save();
    await vi.advanceTimersByTimeAsync(0);
    await h.settle(new Error('Failed to fetch'));
    h.controller.retryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.requests).toHaveLength(2);
  });

  it('a change made while a save runs stays unsaved after it', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    expect(h.controller.unsaved).toBe(false);
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(500);
    h.controller.setTitle('Moth');
    await h.settle();
    expect(h.controller.unsaved).toBe(true);
  });

  it('after the core is lost nothing is saved again and no error shows', async () => {
    const lost: unknown[] = [];
    const h = harness({
      initialSketchId: 'row-1',
      content: async () => {
        throw new Error('Aborted(). Build with -s ASSERTIONS=1 for more info.');
      },
      onCoreLost: (failure) => lost.push(failure),
    });
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(500);
    expect(lost).toHaveLength(1);
    expect(h.controller.stopped).toBe(true);
    expect(h.controller.status).toBe('idle');
    expect(h.controller.errorText).toBe('');
    h.controller.contentChanged();
    h.controller.setTitle('Moth');
    expect(await h.controller.save()).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.requests).toHaveLength(0);
  });

  it.each([
    ['TypeError: Cannot read properties of undefined (reading "id")', SAVE_FALLBACK_ERROR],
    ['RangeError: Invalid string length', SAVE_FALLBACK_ERROR],
    ['new row violates row-level security policy for table "sketches"', 'new row violates row-level security policy for table "sketches"'],
    ['Sketches on this computer are only available in the desktop app.', 'Sketches on this computer are only available in the desktop app.'],
  ])('the failure %j shows %j', async (message, shown) => {
    const h = harness({ initialSketchId: 'row-1' });
    void h.controller.save();
    await vi.advanceTimersByTimeAsync(0);
    await h.settle(new Error(message));
    expect(h.controller.errorText).toBe(shown);
  });

  it('falls back to the fixed message for failures without one', async () => {
    const h = harness({ initialSketchId: 'row-1' });
    void h.controller.save();
    await vi.advanceTimersByTimeAsync(0);
    await h.settle(new Error(''));
    expect(h.controller.errorText).toBe('Could not save sketch.');
  });

  it('renames save after 800 ms even with auto-save off, but not when renamed back', async () => {
    const h = harness({ initialSketchId: 'row-1', launchTitle: 'Cat', initialAutosave: false });
    h.controller.setTitle('Ca');
    await vi.advanceTimersByTimeAsync(700);
    h.controller.setTitle('Cats');
    await vi.advanceTimersByTimeAsync(799);
    expect(h.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.requests.map((r) => r.title)).toEqual(['Cats']);
    await h.settle();

    h.controller.setTitle('Cat!');
    h.controller.setTitle('Cat');
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.requests).toHaveLength(1);
  });

  it('content changes do nothing while auto-save is off; turning it on after a change saves', async () => {
    const h = harness({ initialSketchId: 'row-1', initialAutosave: false });
    h.controller.contentChanged();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.requests).toHaveLength(0);
    h.controller.setAutosave(true);
    expect(h.autosaveWrites).toEqual([['row-1', true]]);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.requests).toHaveLength(1);
  });

  it('a guest never saves', async () => {
    const h = harness({ isGuest: true, initialSketchId: 'row-1' });
    h.controller.contentChanged();
    h.controller.setTitle('Other');
    await vi.advanceTimersByTimeAsync(2000);
    expect(await h.controller.save()).toBe('row-1');
    expect(h.requests).toHaveLength(0);
  });
});

describe('initialAutosave', () => {
  const prefs = (values: Record<string, string>) => (key: string) => values[key] ?? null;

  it.each([
    ['a saved sketch without its own key is on even when the default is off', { sketchId: 's1' }, { 'global:autosave': '0' }, true],
    ['a saved sketch switched off', { sketchId: 's1' }, { 'autosave:s1': '0' }, false],
    ['a new sketch follows the default', { sketchId: null }, { 'global:autosave': '0' }, false],
    ['a new sketch with no default', { sketchId: null }, {}, true],
    ['a guest', { sketchId: 's1', isCollabGuest: true }, {}, false],
  ])('%s', (_name, launch, values, expected) => {
    expect(initialAutosave(launch, prefs(values))).toBe(expected);
  });
});

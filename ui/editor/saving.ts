// The save sequence of the editor: one save at a time with at most one
// follow-up, the content and title debounces, and the status the Save button
// shows. Everything outside (engine, stores, preferences, clock) comes in as
// functions so the timing rules can be driven by fake timers.
import type { SketchSaveRequest, SketchStorage } from '../services/sketches';
import { UNTITLED } from '../services/sketches';
import { coreAborted, networkFailure, OFFLINE_TEXT, SAVE_FALLBACK_ERROR, userMessage } from './failures';

/** `offline`: the last save got no answer; it is tried again by itself. */
export type SaveStatus = 'idle' | 'saved' | 'error' | 'offline';

export const CONTENT_DEBOUNCE_MS = 500;
export const TITLE_DEBOUNCE_MS = 800;
export const SAVED_SHOWN_MS = 2000;
export const FOLLOW_UP_DELAY_MS = 100;
/** Waits before trying an unanswered save again; the last one repeats. */
export const OFFLINE_RETRY_MS = [2000, 4000, 8000, 15000] as const;
export { SAVE_FALLBACK_ERROR };

export interface SaveContent {
  canvasJson: string;
  thumbnail: string;
}

export interface SaveDeps {
  isGuest: boolean;
  storage: SketchStorage;
  width: number;
  height: number;
  initialSketchId: string | null;
  /** The launch title, or "Untitled sketch" when it had none. */
  launchTitle: string;
  initialAutosave: boolean;
  content(): Promise<SaveContent>;
  saveSketch(request: SketchSaveRequest): Promise<{ id: string }>;
  writeAutosave(sketchId: string, on: boolean): void;
  onChange(): void;
  log?(message: string, detail: unknown): void;
  /** The paint core died while a save read it: nothing more can be saved. */
  onCoreLost?(failure: unknown): void;
  setTimeout?(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
}

export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class SaveController {
  status: SaveStatus = 'idle';
  errorText = '';
  sketchId: string | null;
  title: string;
  autosave: boolean;
  saving = false;

  private pending = false;
  private changedSinceOpen = false;
  /** Bumped by every change of content or title; `savedStamp` is the one the last good save held. */
  private changeStamp = 0;
  private savedStamp = 0;
  private halted = false;
  private retryTimer: unknown = null;
  private retries = 0;
  private contentTimer: unknown = null;
  private titleTimer: unknown = null;
  private statusTimer: unknown = null;
  private followUpTimer: unknown = null;
  private disposed = false;
  private readonly deps: SaveDeps;
  private readonly set: (fn: () => void, ms: number) => unknown;
  private readonly clear: (handle: unknown) => void;

  constructor(deps: SaveDeps) {
    this.deps = deps;
    this.sketchId = deps.initialSketchId;
    this.title = deps.launchTitle;
    this.autosave = deps.initialAutosave;
    this.set = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
    this.clear = deps.clearTimeout ?? ((handle) => globalThis.clearTimeout(handle as number));
  }

  /** The engine reported a content change. */
  contentChanged(): void {
    if (this.halted) return;
    this.changedSinceOpen = true;
    this.changeStamp++;
    if (this.autosave) this.armContent();
  }

  /** Changes of content or title that no save has stored yet. */
  get unsaved(): boolean {
    return this.changeStamp !== this.savedStamp;
  }

  /** True once `halt` was called: the content can no longer be read. */
  get stopped(): boolean {
    return this.halted;
  }

  /**
   * The content can no longer be trusted (the core died): no save runs again,
   * so the last good save stays as it is.
   */
  halt(): void {
    if (this.halted) return;
    this.halted = true;
    this.pending = false;
    for (const which of ['content', 'title', 'status', 'followUp', 'retry'] as const) this.cancel(which);
    if (this.status !== 'saved') this.status = 'idle';
    this.errorText = '';
    this.deps.onChange();
  }

  /** The connection may be back: an unanswered save is tried now. */
  retryNow(): void {
    if (this.status !== 'offline' || this.retryTimer === null) return;
    this.cancel('retry');
    void this.save();
  }

  setAutosave(on: boolean): void {
    this.autosave = on;
    if (this.sketchId) this.deps.writeAutosave(this.sketchId, on);
    if (on && this.changedSinceOpen) this.armContent();
    if (!on) this.cancel('content');
    this.deps.onChange();
  }

  /**
   * Auto-save off for this session only, without touching the stored choice:
   * the document on screen is not one that should replace the stored one
   * unless the user says so.
   */
  suspendAutosave(): void {
    this.autosave = false;
    this.cancel('content');
    this.deps.onChange();
  }

  /** Renames save on their own, whether auto-save is on or not. */
  setTitle(title: string): void {
    if (title !== this.title) this.changeStamp++;
    this.title = title;
    this.titleMaybeChanged();
    this.deps.onChange();
  }

  async save(): Promise<string | null> {
    if (this.deps.isGuest || this.disposed) return this.sketchId;
    if (this.halted) return null;
    if (this.saving) {
      this.pending = true;
      return this.sketchId;
    }
    this.saving = true;
    this.cancel('status');
    this.cancel('retry');
    const wasOffline = this.status === 'offline';
    if (!wasOffline) {
      this.status = 'idle';
      this.errorText = '';
    }
    const stamp = this.changeStamp;
    this.deps.onChange();
    try {
      const content = await this.deps.content();
      // A core that died while it was read gives nothing worth storing.
      if (this.halted) return null;
      const { id } = await this.deps.saveSketch({
        sketchId: this.sketchId,
        title: this.title,
        width: this.deps.width,
        height: this.deps.height,
        canvasJson: content.canvasJson,
        thumbnail: content.thumbnail,
        sizeBytes: utf8Bytes(content.canvasJson),
        storage: this.deps.storage,
      });
      if (!this.sketchId) {
        this.sketchId = id;
        this.deps.writeAutosave(id, this.autosave);
        this.titleMaybeChanged();
      }
      this.savedStamp = stamp;
      this.retries = 0;
      this.status = 'saved';
      this.errorText = '';
      this.statusTimer = this.set(() => {
        this.statusTimer = null;
        this.status = 'idle';
        this.deps.onChange();
      }, SAVED_SHOWN_MS);
      return id;
    } catch (failure) {
      (this.deps.log ?? ((m, d) => console.error(m, d)))('Save failed', failure);
      if (this.halted || coreAborted(failure)) {
        this.deps.onCoreLost?.(failure);
        this.halt();
        return null;
      }
      if (networkFailure(failure)) {
        this.status = 'offline';
        this.errorText = OFFLINE_TEXT;
        this.armRetry();
      } else {
        this.status = 'error';
        this.errorText = userMessage(failure, SAVE_FALLBACK_ERROR);
      }
      return null;
    } finally {
      this.saving = false;
      if (this.pending && !this.disposed && !this.halted) {
        this.pending = false;
        this.followUpTimer = this.set(() => {
          this.followUpTimer = null;
          void this.save();
        }, FOLLOW_UP_DELAY_MS);
      }
      this.deps.onChange();
    }
  }

  /** Runs a waiting debounced save now and resolves once nothing is in flight. */
  async flush(): Promise<void> {
    const waiting =
      this.contentTimer !== null || this.titleTimer !== null || this.followUpTimer !== null || this.retryTimer !== null || this.pending;
    this.cancel('content');
    this.cancel('title');
    this.cancel('followUp');
    this.cancel('retry');
    this.pending = false;
    while (this.saving) await new Promise((resolve) => globalThis.setTimeout(resolve, 20));
    if (waiting) await this.save();
  }

  dispose(): void {
    this.disposed = true;
    for (const which of ['content', 'title', 'status', 'followUp', 'retry'] as const) this.cancel(which);
  }

  private armRetry(): void {
    if (this.disposed || this.halted) return;
    const wait = OFFLINE_RETRY_MS[Math.min(this.retries, OFFLINE_RETRY_MS.length - 1)]!;
    this.retries++;
    this.cancel('retry');
    this.retryTimer = this.set(() => {
      this.retryTimer = null;
      void this.save();
    }, wait);
  }

  private titleMaybeChanged(): void {
    if (!this.sketchId || this.deps.isGuest || this.title === this.deps.launchTitle) {
      this.cancel('title');
      return;
    }
    this.cancel('title');
    this.titleTimer = this.set(() => {
      this.titleTimer = null;
      void this.save();
    }, TITLE_DEBOUNCE_MS);
  }

  private armContent(): void {
    if (this.deps.isGuest || this.disposed || this.halted) return;
    this.cancel('content');
    this.contentTimer = this.set(() => {
      this.contentTimer = null;
      void this.save();
    }, CONTENT_DEBOUNCE_MS);
  }

  private cancel(which: 'content' | 'title' | 'status' | 'followUp' | 'retry'): void {
    const key = `${which}Timer` as const;
    const handle = this[key];
    if (handle !== null) this.clear(handle);
    this[key] = null;
  }
}

/** Guests never save; a saved sketch keeps its own choice; a new one follows the global default. */
export function initialAutosave(
  launch: { sketchId: string | null; isCollabGuest?: boolean },
  read: (key: string) => string | null,
): boolean {
  if (launch.isCollabGuest) return false;
  if (launch.sketchId) return read(`autosave:${launch.sketchId}`) !== '0';
  return read('global:autosave') !== '0';
}

export function launchTitleOf(title: string | null | undefined): string {
  return title || UNTITLED;
}

// What the title bar and resize zones ask of the window. Window commands go
// to the host first; if the host refuses, the web view's own means are tried,
// and their failure (a permission the window does not have) is ignored.
import { invoke } from '../../services/bridge';
import { createCloseHandler } from './closeRequests';

export type WindowAction = 'minimize' | 'toggle_maximize' | 'toggle_fullscreen' | 'close';

export type ResizeDirection = 'North' | 'South' | 'East' | 'West' | 'NorthWest' | 'SouthEast' | 'SouthWest';

const fallbacks: Record<WindowAction, () => Promise<void> | void> = {
  // A page cannot minimise or maximise its own window.
  minimize: () => undefined,
  toggle_maximize: () => undefined,
  toggle_fullscreen: async () => {
    if (document.fullscreenElement) await document.exitFullscreen();
    else await document.documentElement.requestFullscreen();
  },
  close: () => window.close(),
};

/** Closing asks the leave guard first; the host's close requests share this one question. */
export const closeWindowAfterAsking = createCloseHandler(() => performWithoutAsking('close'));

export async function performWindowAction(action: WindowAction): Promise<void> {
  if (action === 'close') return closeWindowAfterAsking();
  return performWithoutAsking(action);
}

async function performWithoutAsking(action: WindowAction): Promise<void> {
  try {
    await invoke(`desktop_window_${action}`);
  } catch {
    try {
      await fallbacks[action]();
    } catch {
      // nothing else to try
    }
  }
}

export async function startDragging(): Promise<void> {
  await invoke('desktop_window_start_dragging').catch(() => undefined);
}

export async function startResizeDragging(direction: ResizeDirection): Promise<void> {
  await invoke('desktop_window_start_resize_dragging', { direction }).catch(() => undefined);
}

export interface WindowFlags {
  maximized: boolean;
  fullscreen: boolean;
}

export async function readWindowFlags(): Promise<WindowFlags> {
  const [maximized, fullscreen] = await Promise.all([
    invoke<boolean>('desktop_window_is_maximized').catch(() => false),
    invoke<boolean>('desktop_window_is_fullscreen').catch(() => false),
  ]);
  return { maximized: maximized === true, fullscreen: fullscreen === true };
}

export function isMacUserAgent(userAgent: string): boolean {
  return /Macintosh|Mac OS X/.test(userAgent);
}

/** Square corners while the window fills the screen; a Mac only squares them in full screen. */
export function isSquareWindow(flags: WindowFlags, mac: boolean): boolean {
  return flags.fullscreen || (!mac && flags.maximized);
}

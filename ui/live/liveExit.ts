// A guest's editor closes the moment the session is over for them; the
// library that replaces it says why.

export const LIVE_EXIT_EVENT = 'pennymoth:live-exit';

export type LiveExitReason = 'removed' | 'ended';

export const LIVE_EXIT_MESSAGES: Record<LiveExitReason, string> = {
  removed: 'The host removed you from the live session.',
  ended: 'The live session has ended.',
};

export function announceLiveExit(reason: LiveExitReason): void {
  window.dispatchEvent(new CustomEvent<LiveExitReason>(LIVE_EXIT_EVENT, { detail: reason }));
}

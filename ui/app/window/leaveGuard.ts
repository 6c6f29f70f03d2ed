// One place that may hold the app back from leaving: a screen with unsaved
// work installs a guard, and everything that would end the app (the window's
// close button, the host's close request) asks it first. The guard shows its
// own question and answers whether leaving may go ahead.
export type LeaveGuard = () => Promise<boolean>;

let current: LeaveGuard | null = null;

/** Installs `guard` (or removes it with null); returns a function that removes it again. */
export function setLeaveGuard(guard: LeaveGuard | null): () => void {
  current = guard;
  return () => {
    if (current === guard) current = null;
  };
}

/** True when nothing holds the app back, or the guard's question was answered with leave. */
export async function mayLeave(): Promise<boolean> {
  if (!current) return true;
  try {
    return await current();
  } catch {
    return false;
  }
}

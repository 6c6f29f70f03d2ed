import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * Which items have an operation under way, by key, with the operation's name (a card shows
 * "Adding…" while its add runs, and its buttons are disabled). Answers that arrive after the
 * hub has closed change nothing.
 */
export function useBusy() {
  const [busy, setBusy] = useState<Record<string, string>>({});
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(async (key: string, label: string, work: () => Promise<void>) => {
    setBusy((b) => ({ ...b, [key]: label }));
    try {
      await work();
    } finally {
      if (alive.current)
        setBusy((b) => {
          const next = { ...b };
          delete next[key];
          return next;
        });
    }
  }, []);

  return { busy, run };
}

export type RunBusy = ReturnType<typeof useBusy>['run'];

import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * Per-item data too heavy to read with the list (previews, font files), fetched once per id
 * as the items come on screen. Ids asked for within `batchMs` of each other go in one call.
 */
export function useFetchedById(load: (ids: string[]) => Promise<Map<string, string>>, batchMs = 0) {
  const [found, setFound] = useState<Map<string, string>>(new Map());
  const queued = useRef(new Set<string>());
  const asked = useRef(new Set<string>());
  const timer = useRef<number | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const pending = queued.current;
    const sent = asked.current;
    return () => {
      live.current = false;
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = null;
      // Whatever was queued but not sent may be asked for again by the next mount.
      for (const id of pending) sent.delete(id);
      pending.clear();
    };
  }, []);

  const flush = useCallback(() => {
    timer.current = null;
    const ids = [...queued.current];
    queued.current.clear();
    if (ids.length === 0) return;
    void load(ids).then((got) => {
      if (live.current && got.size) setFound((old) => new Map([...old, ...got]));
    });
  }, [load]);

  const want = useCallback(
    (ids: readonly string[]) => {
      for (const id of ids) {
        if (asked.current.has(id)) continue;
        asked.current.add(id);
        queued.current.add(id);
      }
      if (queued.current.size === 0 || timer.current !== null) return;
      timer.current = window.setTimeout(flush, batchMs);
    },
    [flush, batchMs],
  );

  return { found, want };
}

import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * A hub's community catalogue. The first page is read on its own, so the community tab
 * shows it while the rest of a large catalogue loads; the whole list is read after it, so
 * the two requests do not compete. `all` is null until the whole list is in (totals and
 * rankings wait for it); `shown` is what the tab can show meanwhile.
 */
export function useCommunityList<T extends { id: string }>(loadFirst: () => Promise<T[]>, loadAll: () => Promise<T[]>) {
  const [all, setAll] = useState<T[] | null>(null);
  const [first, setFirst] = useState<T[] | null>(null);
  const alive = useRef(true);

  const reload = useCallback(async () => {
    const list = await loadAll();
    if (alive.current) setAll(list);
  }, [loadAll]);

  useEffect(() => {
    alive.current = true;
    void loadFirst().then((page) => {
      if (!alive.current) return;
      setFirst(page);
      void reload();
    });
    return () => {
      alive.current = false;
    };
  }, [loadFirst, reload]);

  /** Applies a local change (a like, a take-down) to whatever is loaded. */
  const update = useCallback((change: (list: T[]) => T[]) => {
    setAll((list) => list && change(list));
    setFirst((list) => list && change(list));
  }, []);

  return { all, shown: all ?? first, reload, update };
}

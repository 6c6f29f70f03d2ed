import { useCallback, useEffect, useRef, useState } from 'react';
import { sortCommunity, type CommunitySort } from '../brushes/brushRecords';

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

/**
 * The catalogue in the chosen order. Lists arrive newest first and local changes keep their
 * order, so the default order costs nothing: sorting thousands of items by their dates takes
 * longer than showing the first page.
 */
export function inOrder<T extends Parameters<typeof sortCommunity>[0][number]>(items: T[], sort: CommunitySort): T[] {
  return sort === 'newest' ? items : sortCommunity(items, sort);
}

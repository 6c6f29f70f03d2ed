import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { loadProfile } from '../services/profile';
import { useBusy } from './useBusy';
import { useCommunityList } from './useCommunityList';

/** What a hub needs to know of its catalogue; a module-level constant, so it never changes. */
export interface HubCatalogue<Own, Shared> {
  /** The user's own and saved items, listed again whenever `updatedEvent` fires. */
  listOwn: () => Promise<Own[]>;
  updatedEvent: string;
  /** The newest shared items, shown while the whole catalogue loads. */
  loadFirst: () => Promise<Shared[]>;
  loadAll: () => Promise<Shared[]>;
  /** The shared item an own item was added from, if it was. */
  sourceOf: (item: Own) => string | null;
}

interface SharedItem {
  id: string;
  userId: string;
  heartsCount: number;
  downloadsCount: number;
}

/**
 * The state every hub keeps alike: the user's items and the community catalogue, the name
 * and picture a share is signed with, the user's totals, which shared items they already
 * added, and the operations under way. The page shows once the profile and the user's items
 * are in; the catalogue follows on its own.
 */
export function useHub<Own, Shared extends SharedItem>(catalogue: HubCatalogue<Own, Shared>, userId: string) {
  const { listOwn, updatedEvent, loadFirst, loadAll, sourceOf } = catalogue;
  const [loading, setLoading] = useState(true);
  const [displayName, setDisplayName] = useState('Artist');
  const [avatar, setAvatar] = useState<string | null>(null);
  const [own, setOwn] = useState<Own[]>([]);
  const { busy, run } = useBusy();
  const alive = useRef(true);

  const reloadOwn = useCallback(async () => {
    const list = await listOwn();
    if (alive.current) setOwn(list);
  }, [listOwn]);

  const { all: community, shown: communityShown, reload: reloadCommunity, update: updateCommunity } = useCommunityList(loadFirst, loadAll);

  useEffect(() => {
    alive.current = true;
    const profile = loadProfile().then(
      (p) => {
        if (!alive.current) return;
        setDisplayName(p.displayName?.trim() || p.email?.split('@')[0]?.trim() || 'Artist');
        setAvatar(p.avatarUrl);
      },
      () => undefined,
    );
    void Promise.all([profile, reloadOwn()]).then(() => {
      if (alive.current) setLoading(false);
    });
    const onUpdated = () => void reloadOwn();
    window.addEventListener(updatedEvent, onUpdated);
    return () => {
      alive.current = false;
      window.removeEventListener(updatedEvent, onUpdated);
    };
  }, [reloadOwn, updatedEvent]);

  // The user's totals wait for the whole catalogue: a first page would undercount them.
  const totals = useMemo(
    () =>
      (community ?? [])
        .filter((item) => item.userId === userId)
        .reduce((t, item) => ({ hearts: t.hearts + item.heartsCount, downloads: t.downloads + item.downloadsCount }), { hearts: 0, downloads: 0 }),
    [community, userId],
  );
  const savedIds = useMemo(() => new Set(own.flatMap((item) => sourceOf(item) ?? [])), [own, sourceOf]);

  return {
    loading,
    author: { displayName, avatar },
    own,
    community,
    communityShown,
    reloadCommunity,
    updateCommunity,
    totals,
    savedIds,
    busy,
    run,
  };
}

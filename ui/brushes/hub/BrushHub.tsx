// The Brush Hub: the user's brushes, the brush editor, the community catalogue and the
// artists' leaderboard, as one full-window page over the library.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import mark from '../../assets/pennymoth-bug.png';
import { loadProfile } from '../../services/profile';
import {
  addCommunityBrush,
  deleteUserBrush,
  duplicateUserBrush,
  getUserBrush,
  linkCommunityBrush,
  listArtistRankings,
  listCommunityBrushes,
  listUserBrushes,
  loadCommunityPreviews,
  notifyUserBrushesUpdated,
  publishBrush,
  recordBrushDownload,
  toggleBrushHeart,
  unpublishBrush,
} from '../brushLibrary';
import {
  formatCount,
  sortCommunity,
  USER_BRUSHES_UPDATED,
  type ArtistRanking,
  type CommunityBrush,
  type CommunitySort,
  type LeaderboardMetric,
  type UserBrush,
} from '../brushRecords';
import { BrushCreator } from '../creator/BrushCreator';
import { Avatar, AuthorName, Banner, BrushPreview, buttonClass, Counts, EmptyState } from './hubParts';
import { useRevealed } from './useRevealed';

type Tab = 'yours' | 'create' | 'community' | 'leaderboard';

const TABS: Array<{ id: Tab; label: string; short: string }> = [
  { id: 'yours', label: 'Your brushes', short: 'Yours' },
  { id: 'create', label: 'Create', short: 'Create' },
  { id: 'community', label: 'Community', short: 'Community' },
  { id: 'leaderboard', label: 'Leaderboard', short: 'Ranks' },
];

const LEGACY_CREATED_BRUSHES = 'pennymoth:created-brushes';

function plural(n: number, one: string, many: string) {
  return `${n} ${n === 1 ? one : many}`;
}

function errorOf(result: object): string | null {
  return 'error' in result && typeof result.error === 'string' && result.error ? result.error : null;
}

export function BrushHub({ userId, onBack, backLabel = 'Back to library' }: { userId: string; onBack: () => void; backLabel?: string }) {
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<Tab>('yours');
  const [displayName, setDisplayName] = useState('Artist');
  const [avatar, setAvatar] = useState<string | null>(null);
  const [brushes, setBrushes] = useState<UserBrush[]>([]);
  const [community, setCommunity] = useState<CommunityBrush[] | null>(null);
  const [editing, setEditing] = useState<UserBrush | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, string>>({});
  const alive = useRef(true);

  const reloadBrushes = useCallback(async () => {
    try {
      localStorage.removeItem(LEGACY_CREATED_BRUSHES);
    } catch {
      // Storage may be unavailable; there is nothing to clean up then.
    }
    const list = await listUserBrushes(false);
    if (alive.current) setBrushes(list);
  }, []);

  const reloadCommunity = useCallback(async () => {
    const list = await listCommunityBrushes();
    if (alive.current) setCommunity(list);
  }, []);

  useEffect(() => {
    alive.current = true;
    const profile = loadProfile().then(
      (p) => {
        if (!alive.current) return;
        const name = p.displayName?.trim() || p.email?.split('@')[0]?.trim() || 'Artist';
        setDisplayName(name);
        setAvatar(p.avatarUrl);
      },
      () => undefined,
    );
    // The catalogue may be large: the page opens without waiting for it, and the
    // Community tab says it is still loading.
    void reloadCommunity();
    void Promise.all([profile, reloadBrushes()]).then(() => {
      if (alive.current) setLoading(false);
    });
    const onUpdated = () => void reloadBrushes();
    window.addEventListener(USER_BRUSHES_UPDATED, onUpdated);
    return () => {
      alive.current = false;
      window.removeEventListener(USER_BRUSHES_UPDATED, onUpdated);
    };
  }, [reloadBrushes, reloadCommunity]);

  const run = async (key: string, label: string, work: () => Promise<void>) => {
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
  };

  const share = (brush: UserBrush) =>
    run(brush.id, 'share', async () => {
      const result = await publishBrush({
        localBrushId: brush.id,
        name: brush.name,
        description: brush.description,
        settings: brush.settings,
        previewDataUrl: brush.previewDataUrl,
        authorDisplayName: displayName,
        authorAvatarUrl: avatar,
      });
      const failure = errorOf(result);
      if (failure || !('brush' in result)) return setBanner(failure ?? 'Failed to publish brush.');
      await linkCommunityBrush(brush.id, result.brush.id);
      notifyUserBrushesUpdated();
      await reloadCommunity();
    });

  const takeDown = (communityId: string, key: string) =>
    run(key, 'takedown', async () => {
      const result = await unpublishBrush(communityId);
      const failure = errorOf(result);
      if (failure) return setBanner(failure);
      setCommunity((list) => list?.filter((b) => b.id !== communityId) ?? list);
      notifyUserBrushesUpdated();
    });

  const duplicate = (brush: UserBrush) =>
    run(brush.id, 'duplicate', async () => {
      const result = await duplicateUserBrush(brush.id);
      const failure = errorOf(result);
      if (failure || !('brush' in result)) return setBanner(failure ?? 'Failed to duplicate brush.');
      notifyUserBrushesUpdated();
      setEditing(result.brush);
      setTab('create');
    });

  const edit = async (brush: UserBrush) => {
    const full = await getUserBrush(brush.id);
    setEditing(full ?? brush);
    setTab('create');
  };

  const remove = (brush: UserBrush) =>
    run(brush.id, 'delete', async () => {
      await deleteUserBrush(brush.id);
      notifyUserBrushesUpdated();
    });

  const chooseTab = (next: Tab) => {
    if (tab === 'create' && next !== 'create') setEditing(null);
    setTab(next);
  };

  const myItems = useMemo(() => (community ?? []).filter((b) => b.userId === userId), [community, userId]);
  const totals = useMemo(
    () => myItems.reduce((t, b) => ({ hearts: t.hearts + b.heartsCount, downloads: t.downloads + b.downloadsCount }), { hearts: 0, downloads: 0 }),
    [myItems],
  );

  return (
    <div className="fixed inset-0 z-50 flex flex-col overflow-auto bg-neutral-50" data-testid="brush-hub">
      <header className="sticky top-0 z-10 flex items-center gap-2 border-b border-neutral-200 bg-white px-5 py-3">
        <button type="button" onClick={onBack} className="flex items-center" aria-label="Pennymoth">
          <img src={mark} alt="" className="pm-mark size-7" />
        </button>
        <button type="button" onClick={onBack} className="mr-auto rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-neutral-100">
          <i className="fi fi-rr-arrow-left mr-1.5 align-[-2px]" aria-hidden />
          {backLabel}
        </button>
      </header>
      <section className="mx-auto w-full max-w-5xl flex-1 px-5 py-6">
        <h1 className="font-display text-2xl">Brush Hub</h1>
        <p className="mt-1 text-sm text-neutral-500">Create brushes, manage your library, and discover what other artists are sharing.</p>
        {loading ? (
          <p role="status" className="py-20 text-center text-sm text-neutral-500">
            Loading Brush Hub…
          </p>
        ) : (
          <>
            <div role="tablist" aria-label="Brush Hub sections" className="my-5 flex gap-1 rounded-xl bg-neutral-200/60 p-1">
              {TABS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === t.id}
                  onClick={() => chooseTab(t.id)}
                  className={`flex-1 rounded-lg px-3 py-1.5 text-sm font-medium ${tab === t.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
                >
                  <span className="hidden sm:inline">{t.label}</span>
                  <span className="sm:hidden">{t.short}</span>
                </button>
              ))}
            </div>
            {banner && <Banner text={banner} onClose={() => setBanner(null)} />}
            {tab === 'yours' && (
              <YourBrushes
                brushes={brushes}
                busy={busy}
                totals={totals}
                onShare={share}
                onTakeDown={(b) => b.communityBrushId && takeDown(b.communityBrushId, b.id)}
                onDuplicate={duplicate}
                onEdit={(b) => void edit(b)}
                onDelete={remove}
              />
            )}
            {tab === 'create' && (
              <BrushCreator
                key={editing?.id ?? 'new'}
                brush={editing}
                onCancel={() => {
                  setEditing(null);
                  setTab('yours');
                }}
                onSaved={() => {
                  notifyUserBrushesUpdated();
                  // A new brush leaves the editor ready for the next one; an edit is done.
                  if (editing) {
                    setEditing(null);
                    setTab('yours');
                  }
                }}
              />
            )}
            {tab === 'community' && (
              <CommunityTab
                items={community}
                userId={userId}
                savedIds={new Set(brushes.flatMap((b) => (b.sourceCommunityBrushId ? [b.sourceCommunityBrushId] : [])))}
                busy={busy}
                run={run}
                onTakeDown={(id) => takeDown(id, id)}
                onChanged={(next) => setCommunity((list) => list?.map((b) => (b.id === next.id ? next : b)) ?? list)}
                reload={reloadCommunity}
              />
            )}
            {tab === 'leaderboard' && <Leaderboard userId={userId} />}
          </>
        )}
      </section>
    </div>
  );
}

interface YourBrushesProps {
  brushes: UserBrush[];
  busy: Record<string, string>;
  totals: { hearts: number; downloads: number };
  onShare: (b: UserBrush) => void;
  onTakeDown: (b: UserBrush) => void;
  onDuplicate: (b: UserBrush) => void;
  onEdit: (b: UserBrush) => void;
  onDelete: (b: UserBrush) => void;
}

function YourBrushes({ brushes, busy, totals, onShare, onTakeDown, onDuplicate, onEdit, onDelete }: YourBrushesProps) {
  const created = brushes.filter((b) => !b.sourceCommunityBrushId);
  const saved = brushes.filter((b) => b.sourceCommunityBrushId);
  const { shown: createdShown, marker: createdMarker } = useRevealed(created.length, 'created');
  const { shown: savedShown, marker: savedMarker } = useRevealed(saved.length, 'saved');
  const anyShared = created.some((b) => b.communityBrushId);

  return (
    <div className="flex flex-col gap-8">
      <section aria-labelledby="hub-created">
        <div className="flex flex-wrap items-center gap-2">
          <h2 id="hub-created" className="text-lg font-semibold">
            Created by you
          </h2>
          <span className="rounded-full bg-neutral-200 px-2 py-0.5 text-xs">{plural(created.length, 'brush', 'brushes')}</span>
          {anyShared && <Counts hearts={totals.hearts} downloads={totals.downloads} />}
        </div>
        <p className="mb-3 text-sm text-neutral-500">Custom brushes you've built in the Create tab. Share them with the community.</p>
        {created.length === 0 ? (
          <EmptyState title="Nothing created yet" text="Head to the Create tab to design your first brush." />
        ) : (
          <ul className="flex flex-col gap-2">
            {created.slice(0, createdShown).map((b) => {
              const op = busy[b.id];
              const shared = !!b.communityBrushId;
              return (
                <li key={b.id} className="flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3" data-testid="created-brush">
                  <BrushPreview picture={b.previewDataUrl} settings={b.settings} className="h-12 w-40 shrink-0 rounded" />
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate font-medium">{b.name}</span>
                      {shared && <span className="rounded bg-emerald-100 px-1.5 text-xs text-emerald-800">Shared</span>}
                    </div>
                    <p className="truncate text-sm text-neutral-500">{b.description || 'Custom brush'}</p>
                    {shared && <Counts hearts={b.communityHeartsCount ?? 0} downloads={b.communityDownloadsCount ?? 0} />}
                  </div>
                  <div className="flex flex-wrap justify-end gap-1.5">
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onShare(b)}>
                      {op === 'share' ? 'Sharing…' : shared ? 'Update' : 'Share'}
                    </button>
                    {shared && (
                      <button type="button" className={buttonClass} disabled={!!op} onClick={() => onTakeDown(b)}>
                        {op === 'takedown' ? 'Taking down…' : 'Take down'}
                      </button>
                    )}
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDuplicate(b)}>
                      {op === 'duplicate' ? 'Duplicating…' : 'Duplicate'}
                    </button>
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onEdit(b)}>
                      Edit
                    </button>
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDelete(b)}>
                      Delete
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <div ref={createdMarker} />
      </section>
      <section aria-labelledby="hub-saved">
        <h2 id="hub-saved" className="text-lg font-semibold">
          Saved from community
        </h2>
        <p className="mb-3 text-sm text-neutral-500">Brushes you've added from other artists. Duplicate one to customize it as your own.</p>
        {saved.length === 0 ? (
          <EmptyState title="No saved brushes" text="Browse the Community tab and save brushes you like." />
        ) : (
          <ul className="flex flex-col gap-2">
            {saved.slice(0, savedShown).map((b) => {
              const op = busy[b.id];
              return (
                <li key={b.id} className="flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3" data-testid="saved-brush">
                  <BrushPreview picture={b.previewDataUrl} settings={b.settings} className="h-12 w-40 shrink-0 rounded" />
                  <div className="min-w-0 flex-1">
                    <span className="block truncate font-medium">{b.name}</span>
                    <span className="flex text-sm text-neutral-500">
                      by&nbsp;
                      <AuthorName name={b.authorDisplayName || 'Community'} />
                    </span>
                  </div>
                  <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDuplicate(b)}>
                    {op === 'duplicate' ? 'Duplicating…' : 'Duplicate'}
                  </button>
                  <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDelete(b)}>
                    Remove
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        <div ref={savedMarker} />
      </section>
    </div>
  );
}

interface CommunityTabProps {
  items: CommunityBrush[] | null;
  userId: string;
  savedIds: Set<string>;
  busy: Record<string, string>;
  run: (key: string, label: string, work: () => Promise<void>) => Promise<void>;
  onTakeDown: (id: string) => void;
  onChanged: (brush: CommunityBrush) => void;
  reload: () => Promise<void>;
}

function CommunityTab({ items, userId, savedIds, busy, run, onTakeDown, onChanged, reload }: CommunityTabProps) {
  const [sort, setSort] = useState<CommunitySort>('newest');
  const sorted = useMemo(() => (items ? sortCommunity(items, sort) : []), [items, sort]);
  const { shown, marker } = useRevealed(sorted.length, sort);
  const [previews, setPreviews] = useState<Map<string, string>>(new Map());
  const asked = useRef(new Set<string>());

  // Previews come with the cards that are shown, one page at a time.
  useEffect(() => {
    const pending = asked.current;
    const wanted = sorted.slice(0, shown).map((b) => b.id).filter((id) => !pending.has(id));
    if (wanted.length === 0) return;
    for (const id of wanted) pending.add(id);
    let live = true;
    void loadCommunityPreviews(wanted).then((found) => {
      if (live && found.size) setPreviews((old) => new Map([...old, ...found]));
    });
    return () => {
      live = false;
      for (const id of wanted) pending.delete(id);
    };
  }, [sorted, shown]);

  const add = (b: CommunityBrush) =>
    run(b.id, 'add', async () => {
      const result = await addCommunityBrush({
        communityBrushId: b.id,
        name: b.name,
        description: b.description,
        settings: b.settings,
        previewDataUrl: previews.get(b.id) ?? b.previewDataUrl,
        authorDisplayName: b.authorDisplayName,
      });
      if (errorOf(result) || !('brush' in result)) return;
      if (!result.alreadySaved) {
        const download = await recordBrushDownload(b.id);
        if ('downloadsCount' in download) onChanged({ ...b, downloadsCount: download.downloadsCount });
      }
      notifyUserBrushesUpdated();
      await reload();
    });

  const like = (b: CommunityBrush) =>
    run(b.id, 'like', async () => {
      const result = await toggleBrushHeart(b.id);
      if (!result.error) onChanged({ ...b, hearted: result.hearted, heartsCount: result.heartsCount });
    });

  return (
    <section>
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">Community brushes</h2>
          <p className="text-sm text-neutral-500">Browse and add brushes shared by other Pennymoth artists.</p>
        </div>
        {items && items.length > 0 && (
          <select
            aria-label="Sort brushes"
            value={sort}
            onChange={(e) => setSort(e.target.value as CommunitySort)}
            className="rounded-lg border border-neutral-200 bg-white px-2 py-1 text-sm"
          >
            <option value="newest">Newest</option>
            <option value="likes">Likes</option>
            <option value="downloads">Downloads</option>
          </select>
        )}
      </div>
      {items === null ? (
        <p role="status" className="py-10 text-center text-sm text-neutral-500">
          Loading community brushes…
        </p>
      ) : items.length === 0 ? (
        <EmptyState title="No community brushes yet" text="Be the first to share a brush from the Created by you section." />
      ) : (
        <ul className="grid grid-cols-2 gap-3">
          {sorted.slice(0, shown).map((b) => {
            const op = busy[b.id];
            const own = b.userId === userId;
            return (
              <li key={b.id} className="flex flex-col gap-2 rounded-xl border border-neutral-200 bg-white p-3" data-testid="community-brush">
                <BrushPreview picture={previews.get(b.id) ?? b.previewDataUrl} settings={b.settings} className="aspect-[20/3] w-full rounded" />
                <span className="truncate font-medium">{b.name}</span>
                <p className="truncate text-sm text-neutral-500">{b.description || 'Shared community brush'}</p>
                <div className="flex items-center gap-2 text-sm">
                  <Avatar url={b.authorAvatarUrl} name={b.authorDisplayName} />
                  <AuthorName name={b.authorDisplayName} className="mr-auto" />
                  <button
                    type="button"
                    aria-label={`${b.hearted ? 'Unlike' : 'Like'} ${b.name}`}
                    aria-pressed={b.hearted}
                    disabled={!!op}
                    onClick={() => void like(b)}
                    className="inline-flex items-center gap-1 rounded px-1.5 text-xs hover:bg-neutral-100"
                  >
                    <i className={`fi fi-rr-heart ${b.hearted ? 'text-rose-600' : ''}`} aria-hidden />
                    <span data-testid="hearts">{formatCount(b.heartsCount)}</span>
                  </button>
                  <span className="inline-flex items-center gap-1 text-xs text-neutral-500">
                    <i className="fi fi-rr-download" aria-hidden />
                    <span data-testid="downloads">{formatCount(b.downloadsCount)}</span>
                  </span>
                </div>
                <div className="flex items-center justify-end gap-1.5">
                  {own ? (
                    <>
                      <span className="mr-auto rounded bg-neutral-100 px-1.5 text-xs">Yours</span>
                      <button type="button" className={buttonClass} disabled={!!op} onClick={() => onTakeDown(b.id)}>
                        {op === 'takedown' ? 'Taking down…' : 'Take down'}
                      </button>
                    </>
                  ) : savedIds.has(b.id) ? (
                    <button type="button" className={buttonClass} disabled>
                      Added
                    </button>
                  ) : (
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => void add(b)}>
                      {op === 'add' ? 'Adding…' : 'Add'}
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <div ref={marker} />
    </section>
  );
}

function Leaderboard({ userId }: { userId: string }) {
  const [metric, setMetric] = useState<LeaderboardMetric>('likes');
  const [rows, setRows] = useState<ArtistRanking[] | null>(null);

  useEffect(() => {
    let live = true;
    void listArtistRankings(metric).then((list) => {
      if (live) setRows(list);
    });
    return () => {
      live = false;
    };
  }, [metric]);

  return (
    <section>
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">Leaderboard</h2>
          <p className="text-sm text-neutral-500">Artists ranked by total likes and downloads across all their shared brushes.</p>
        </div>
        <div className="flex gap-1 rounded-lg bg-neutral-200/60 p-1" role="group" aria-label="Rank by">
          {(['likes', 'downloads'] as const).map((m) => (
            <button
              key={m}
              type="button"
              aria-pressed={metric === m}
              onClick={() => setMetric(m)}
              className={`rounded-md px-3 py-1 text-sm ${metric === m ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
            >
              {m === 'likes' ? 'Likes' : 'Downloads'}
            </button>
          ))}
        </div>
      </div>
      {rows === null ? null : rows.length === 0 ? (
        <EmptyState title="No rankings yet" text="Share a brush to the community to appear on the leaderboard." />
      ) : (
        <ol className="flex flex-col gap-2">
          {rows.map((r, i) => (
            <li key={r.userId} className="flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3" data-testid="ranking">
              <span aria-label={`Rank ${i + 1}`} className={`w-7 text-center ${i < 3 ? 'text-lg font-bold text-amber-600' : 'text-neutral-500'}`}>
                {i + 1}
              </span>
              <Avatar url={r.avatarUrl} name={r.displayName} />
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <AuthorName name={r.displayName} className="font-medium" />
                  {r.userId === userId && <span className="rounded bg-neutral-100 px-1.5 text-xs">You</span>}
                </div>
                <span className="text-xs text-neutral-500">
                  {r.brushCount} shared {r.brushCount === 1 ? 'brush' : 'brushes'}
                </span>
              </div>
              <Counts hearts={r.totalHearts} downloads={r.totalDownloads} />
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

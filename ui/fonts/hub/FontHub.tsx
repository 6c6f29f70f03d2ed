// The Font Hub: the user's fonts, uploading, the community catalogue and the artists'
// leaderboard, as one full-window page over the library.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import mark from '../../assets/pennymoth-bug.png';
import { formatCount, sortCommunity, type CommunitySort } from '../../brushes/brushRecords';
import { Avatar, AuthorName, Banner, buttonClass, Counts, EmptyState } from '../../brushes/hub/hubParts';
import { useRevealed } from '../../brushes/hub/useRevealed';
import { loadProfile } from '../../services/profile';
import {
  addCommunityFont,
  deleteUserFont,
  linkCommunityFont,
  listCommunityFonts,
  listUserFonts,
  loadCommunityFontFiles,
  notifyUserFontsUpdated,
  publishFont,
  recordFontDownload,
  toggleFontHeart,
  unpublishFont,
} from '../fontLibrary';
import {
  FONT_STYLES,
  fontStyleLabel,
  rankFontArtists,
  sortFontArtists,
  USER_FONTS_UPDATED,
  type CommunityFont,
  type FontStyle,
  type UserFont,
} from '../fontRecords';
import { FontPreview } from './FontPreview';
import { UploadFont } from './UploadFont';

type Tab = 'yours' | 'upload' | 'community' | 'leaderboard';
type StyleFilter = FontStyle | 'all';

const TABS: Array<{ id: Tab; label: string; short: string }> = [
  { id: 'yours', label: 'Your fonts', short: 'Yours' },
  { id: 'upload', label: 'Upload', short: 'Upload' },
  { id: 'community', label: 'Community', short: 'Community' },
  { id: 'leaderboard', label: 'Leaderboard', short: 'Ranks' },
];

function plural(n: number, one: string, many: string) {
  return `${n} ${n === 1 ? one : many}`;
}

function errorOf(result: object): string | null {
  return 'error' in result && typeof result.error === 'string' && result.error ? result.error : null;
}

const matches = (filter: StyleFilter) => (f: { fontStyle: FontStyle }) => filter === 'all' || f.fontStyle === filter;

function StyleTag({ style }: { style: FontStyle }) {
  return <span className="rounded bg-neutral-100 px-1.5 text-xs text-neutral-600">{fontStyleLabel(style)}</span>;
}

function StyleFilterBar({ value, onChange }: { value: StyleFilter; onChange: (v: StyleFilter) => void }) {
  const choices: Array<{ id: StyleFilter; label: string; short: string }> = [{ id: 'all', label: 'All', short: 'All' }, ...FONT_STYLES];
  return (
    <div role="group" aria-label="Filter by font style" className="flex gap-1 rounded-lg bg-neutral-200/60 p-1">
      {choices.map((c) => (
        <button
          key={c.id}
          type="button"
          aria-pressed={value === c.id}
          onClick={() => onChange(c.id)}
          className={`rounded-md px-2.5 py-0.5 text-xs ${value === c.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
        >
          <span className="hidden sm:inline">{c.label}</span>
          <span className="sm:hidden">{c.short}</span>
        </button>
      ))}
    </div>
  );
}

/** The empty state of a filtered section: says so when only the filter hides its fonts. */
function filteredEmpty(filter: StyleFilter, hasOthers: boolean, title: string, text: string) {
  if (filter !== 'all' && hasOthers) {
    return <EmptyState title={`No ${fontStyleLabel(filter).toLowerCase()} fonts`} text="Try another style or switch back to All." />;
  }
  return <EmptyState title={title} text={text} />;
}

export function FontHub({ userId, onBack }: { userId: string; onBack: () => void }) {
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<Tab>('yours');
  const [displayName, setDisplayName] = useState('Artist');
  const [avatar, setAvatar] = useState<string | null>(null);
  const [fonts, setFonts] = useState<UserFont[]>([]);
  const [community, setCommunity] = useState<CommunityFont[] | null>(null);
  const [shareError, setShareError] = useState<string | null>(null);
  const [takeDownError, setTakeDownError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, string>>({});
  const alive = useRef(true);

  const reloadFonts = useCallback(async () => {
    const list = await listUserFonts();
    if (alive.current) setFonts(list);
  }, []);

  const reloadCommunity = useCallback(async () => {
    const list = await listCommunityFonts();
    if (alive.current) setCommunity(list);
  }, []);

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
    // The catalogue may be large: the page opens without waiting for it, and the
    // Community tab says it is still loading.
    void reloadCommunity();
    void Promise.all([profile, reloadFonts()]).then(() => {
      if (alive.current) setLoading(false);
    });
    const onUpdated = () => void reloadFonts();
    window.addEventListener(USER_FONTS_UPDATED, onUpdated);
    return () => {
      alive.current = false;
      window.removeEventListener(USER_FONTS_UPDATED, onUpdated);
    };
  }, [reloadFonts, reloadCommunity]);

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

  const share = (font: UserFont) =>
    run(font.id, 'share', async () => {
      if (!font.fileUrl) return setShareError('Font file is required.');
      const result = await publishFont({
        localFontId: font.id,
        name: font.name,
        description: font.description,
        fontStyle: font.fontStyle,
        fileUrl: font.fileUrl,
        fileKey: font.fileKey,
        fileName: font.fileName,
        authorDisplayName: displayName,
        authorAvatarUrl: avatar,
      });
      const failure = errorOf(result);
      if (failure || !('font' in result)) return setShareError(failure ?? 'Failed to publish font.');
      setShareError(null);
      await linkCommunityFont(font.id, result.font.id);
      notifyUserFontsUpdated();
      await reloadCommunity();
    });

  const takeDown = (communityId: string, key: string) =>
    run(key, 'takedown', async () => {
      const result = await unpublishFont(communityId);
      const failure = errorOf(result);
      if (failure) return setTakeDownError(failure);
      setTakeDownError(null);
      setCommunity((list) => list?.filter((f) => f.id !== communityId) ?? list);
      notifyUserFontsUpdated();
    });

  const remove = (font: UserFont) =>
    run(font.id, 'delete', async () => {
      await deleteUserFont(font.id);
      notifyUserFontsUpdated();
    });

  // The user's totals and the leaderboard come from the one community list.
  const totals = useMemo(
    () =>
      (community ?? [])
        .filter((f) => f.userId === userId)
        .reduce((t, f) => ({ hearts: t.hearts + f.heartsCount, downloads: t.downloads + f.downloadsCount }), { hearts: 0, downloads: 0 }),
    [community, userId],
  );

  return (
    <div className="fixed inset-0 z-50 flex flex-col overflow-auto bg-neutral-50" data-testid="font-hub">
      <header className="sticky top-0 z-10 flex items-center gap-2 border-b border-neutral-200 bg-white px-5 py-3">
        <button type="button" onClick={onBack} className="flex items-center" aria-label="Pennymoth">
          <img src={mark} alt="" className="pm-mark size-7" />
        </button>
        <button type="button" onClick={onBack} className="mr-auto rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-neutral-100">
          <i className="fi fi-rr-arrow-left mr-1.5 align-[-2px]" aria-hidden />
          Back to library
        </button>
      </header>
      <section className="mx-auto w-full max-w-5xl flex-1 px-5 py-6">
        <h1 className="font-display text-2xl">Font Hub</h1>
        <p className="mt-1 text-sm text-neutral-500">Upload fonts, manage your library, and discover what other artists are sharing.</p>
        {loading ? (
          <p role="status" className="py-20 text-center text-sm text-neutral-500">
            Loading Font Hub…
          </p>
        ) : (
          <>
            <div role="tablist" aria-label="Font Hub sections" className="my-5 flex gap-1 rounded-xl bg-neutral-200/60 p-1">
              {TABS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === t.id}
                  onClick={() => setTab(t.id)}
                  className={`flex-1 rounded-lg px-3 py-1.5 text-sm font-medium ${tab === t.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
                >
                  <span className="hidden sm:inline">{t.label}</span>
                  <span className="sm:hidden">{t.short}</span>
                </button>
              ))}
            </div>
            {tab === 'yours' && (
              <YourFonts
                fonts={fonts}
                busy={busy}
                totals={totals}
                shareError={shareError}
                takeDownError={takeDownError}
                onDismiss={() => {
                  setShareError(null);
                  setTakeDownError(null);
                }}
                onShare={(f) => void share(f)}
                onTakeDown={(f) => f.communityFontId && void takeDown(f.communityFontId, f.id)}
                onDelete={(f) => void remove(f)}
              />
            )}
            {tab === 'upload' && (
              <UploadFont
                onUploaded={() => {
                  notifyUserFontsUpdated();
                  void reloadCommunity();
                  setTab('yours');
                }}
              />
            )}
            {tab === 'community' && (
              <CommunityTab
                items={community}
                userId={userId}
                savedIds={new Set(fonts.flatMap((f) => (f.sourceCommunityFontId ? [f.sourceCommunityFontId] : [])))}
                busy={busy}
                run={run}
                takeDownError={takeDownError}
                onTakeDown={(id) => void takeDown(id, id)}
                onChanged={(next) => setCommunity((list) => list?.map((f) => (f.id === next.id ? next : f)) ?? list)}
                reload={reloadCommunity}
              />
            )}
            {tab === 'leaderboard' && <Leaderboard items={community ?? []} userId={userId} />}
          </>
        )}
      </section>
    </div>
  );
}

interface YourFontsProps {
  fonts: UserFont[];
  busy: Record<string, string>;
  totals: { hearts: number; downloads: number };
  shareError: string | null;
  takeDownError: string | null;
  onDismiss: () => void;
  onShare: (f: UserFont) => void;
  onTakeDown: (f: UserFont) => void;
  onDelete: (f: UserFont) => void;
}

function YourFonts({ fonts, busy, totals, shareError, takeDownError, onDismiss, onShare, onTakeDown, onDelete }: YourFontsProps) {
  const [filter, setFilter] = useState<StyleFilter>('all');
  const uploaded = fonts.filter((f) => !f.sourceCommunityFontId);
  const saved = fonts.filter((f) => f.sourceCommunityFontId);
  const uploadedShown = uploaded.filter(matches(filter));
  const savedShown = saved.filter(matches(filter));
  const { shown: upCount, marker: upMarker } = useRevealed(uploadedShown.length, `up-${filter}`);
  const { shown: savedCount, marker: savedMarker } = useRevealed(savedShown.length, `saved-${filter}`);
  const anyShared = uploaded.some((f) => f.communityFontId);

  return (
    <div className="flex flex-col gap-8">
      {shareError && <Banner text={shareError} onClose={onDismiss} />}
      {takeDownError && <Banner text={takeDownError} onClose={onDismiss} />}
      <section aria-labelledby="hub-uploaded">
        <div className="flex flex-wrap items-center gap-2">
          <h2 id="hub-uploaded" className="text-lg font-semibold">
            Uploaded by you
          </h2>
          <span className="rounded-full bg-neutral-200 px-2 py-0.5 text-xs">{plural(uploaded.length, 'font', 'fonts')}</span>
          {anyShared && <Counts hearts={totals.hearts} downloads={totals.downloads} />}
          {fonts.length > 0 && (
            <div className="ml-auto">
              <StyleFilterBar value={filter} onChange={setFilter} />
            </div>
          )}
        </div>
        <p className="mb-3 text-sm text-neutral-500">Fonts you've uploaded. Share them with the community.</p>
        {uploadedShown.length === 0 ? (
          filteredEmpty(filter, uploaded.length > 0, 'Nothing uploaded yet', 'Head to the Upload tab to add your first font.')
        ) : (
          <ul className="flex flex-col gap-2">
            {uploadedShown.slice(0, upCount).map((f) => {
              const op = busy[f.id];
              const shared = !!f.communityFontId;
              return (
                <li key={f.id} className="flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3" data-testid="uploaded-font">
                  <FontPreview name={f.name} fileUrl={f.fileUrl} className="w-56 shrink-0" />
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate font-medium">{f.name}</span>
                      <StyleTag style={f.fontStyle} />
                      {shared && <span className="rounded bg-emerald-100 px-1.5 text-xs text-emerald-800">Shared</span>}
                    </div>
                    <p className="truncate text-sm text-neutral-500">{f.description || 'Custom font'}</p>
                    {shared && <Counts hearts={f.communityHeartsCount ?? 0} downloads={f.communityDownloadsCount ?? 0} />}
                  </div>
                  <div className="flex flex-wrap justify-end gap-1.5">
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onShare(f)}>
                      {op === 'share' ? 'Sharing…' : shared ? 'Update' : 'Share'}
                    </button>
                    {shared && (
                      <button type="button" className={buttonClass} disabled={!!op} onClick={() => onTakeDown(f)}>
                        {op === 'takedown' ? 'Taking down…' : 'Take down'}
                      </button>
                    )}
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDelete(f)}>
                      Delete
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <div ref={upMarker} />
      </section>
      <section aria-labelledby="hub-saved-fonts">
        <h2 id="hub-saved-fonts" className="text-lg font-semibold">
          Saved from community
        </h2>
        <p className="mb-3 text-sm text-neutral-500">Fonts you've added from other artists.</p>
        {savedShown.length === 0 ? (
          filteredEmpty(filter, saved.length > 0, 'No saved fonts', 'Browse the Community tab and add fonts you like.')
        ) : (
          <ul className="flex flex-col gap-2">
            {savedShown.slice(0, savedCount).map((f) => (
              <li key={f.id} className="flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3" data-testid="saved-font">
                <FontPreview name={f.name} fileUrl={f.fileUrl} className="w-56 shrink-0" />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate font-medium">{f.name}</span>
                    <StyleTag style={f.fontStyle} />
                  </div>
                  <span className="flex text-sm text-neutral-500">
                    by&nbsp;
                    <AuthorName name={f.authorDisplayName || 'Community'} />
                  </span>
                </div>
                <button type="button" className={buttonClass} disabled={!!busy[f.id]} onClick={() => onDelete(f)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
        <div ref={savedMarker} />
      </section>
    </div>
  );
}

interface CommunityTabProps {
  items: CommunityFont[] | null;
  userId: string;
  savedIds: Set<string>;
  busy: Record<string, string>;
  run: (key: string, label: string, work: () => Promise<void>) => Promise<void>;
  takeDownError: string | null;
  onTakeDown: (id: string) => void;
  onChanged: (font: CommunityFont) => void;
  reload: () => Promise<void>;
}

/** Files of community fonts, fetched in small batches as their cards come near. */
function useCommunityFiles() {
  const [files, setFiles] = useState<Map<string, string>>(new Map());
  const queued = useRef(new Set<string>());
  const asked = useRef(new Set<string>());
  const timer = useRef<number | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current !== null) window.clearTimeout(timer.current);
    };
  }, []);

  const want = useCallback((id: string) => {
    if (asked.current.has(id)) return;
    asked.current.add(id);
    queued.current.add(id);
    if (timer.current !== null) return;
    // Cards that come into view together are fetched together.
    timer.current = window.setTimeout(() => {
      timer.current = null;
      const ids = [...queued.current];
      queued.current.clear();
      void loadCommunityFontFiles(ids).then((found) => {
        if (live.current && found.size) setFiles((old) => new Map([...old, ...found]));
      });
    }, 30);
  }, []);

  return { files, want };
}

function CommunityTab({ items, userId, savedIds, busy, run, takeDownError, onTakeDown, onChanged, reload }: CommunityTabProps) {
  const [sort, setSort] = useState<CommunitySort>('newest');
  const [filter, setFilter] = useState<StyleFilter>('all');
  const shownItems = useMemo(() => (items ? sortCommunity(items, sort).filter(matches(filter)) : []), [items, sort, filter]);
  const { shown, marker } = useRevealed(shownItems.length, `${sort}-${filter}`);
  const { files, want } = useCommunityFiles();

  const add = (f: CommunityFont) =>
    run(f.id, 'add', async () => {
      const fileUrl = files.get(f.id) ?? (await loadCommunityFontFiles([f.id])).get(f.id);
      if (!fileUrl) return;
      const result = await addCommunityFont({
        communityFontId: f.id,
        name: f.name,
        description: f.description,
        fontStyle: f.fontStyle,
        fileUrl,
        fileKey: f.fileKey,
        fileName: f.fileName,
        authorDisplayName: f.authorDisplayName,
      });
      if (errorOf(result) || !('font' in result)) return;
      if (!result.alreadySaved) {
        const download = await recordFontDownload(f.id);
        if ('downloadsCount' in download) onChanged({ ...f, downloadsCount: download.downloadsCount });
      }
      notifyUserFontsUpdated();
      await reload();
    });

  const like = (f: CommunityFont) =>
    run(f.id, 'like', async () => {
      const result = await toggleFontHeart(f.id);
      if (!result.error) onChanged({ ...f, hearted: result.hearted, heartsCount: result.heartsCount });
    });

  const styleWord = filter === 'all' ? 'fonts' : fontStyleLabel(filter).toLowerCase();

  return (
    <section>
      {takeDownError && <Banner text={takeDownError} />}
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">Community fonts</h2>
          <p className="text-sm text-neutral-500">Browse and add fonts shared by other Pennymoth artists.</p>
        </div>
        {items && items.length > 0 && (
          <>
            <StyleFilterBar value={filter} onChange={setFilter} />
            <select
              aria-label="Sort fonts"
              value={sort}
              onChange={(e) => setSort(e.target.value as CommunitySort)}
              className="rounded-lg border border-neutral-200 bg-white px-2 py-1 text-sm"
            >
              <option value="newest">Newest</option>
              <option value="likes">Likes</option>
              <option value="downloads">Downloads</option>
            </select>
          </>
        )}
      </div>
      {items === null ? (
        <p role="status" className="py-10 text-center text-sm text-neutral-500">
          Loading community fonts…
        </p>
      ) : items.length === 0 ? (
        <EmptyState title="No community fonts yet" text="Be the first to share a font from the Uploaded by you section." />
      ) : shownItems.length === 0 ? (
        <EmptyState title={`No ${styleWord} fonts found`} text="Try another style or switch back to All." />
      ) : (
        <ul className="grid grid-cols-2 gap-3">
          {shownItems.slice(0, shown).map((f) => {
            const op = busy[f.id];
            const own = f.userId === userId;
            return (
              <li key={f.id} className="flex flex-col gap-2 rounded-xl border border-neutral-200 bg-white p-3" data-testid="community-font">
                <FontPreview name={f.name} fileUrl={files.get(f.id) ?? f.fileUrl} onNear={() => want(f.id)} />
                <div className="flex items-center gap-2">
                  <span className="truncate font-medium">{f.name}</span>
                  <StyleTag style={f.fontStyle} />
                </div>
                <p className="truncate text-sm text-neutral-500">{f.description || 'Shared community font'}</p>
                <div className="flex items-center gap-2 text-sm">
                  <Avatar url={f.authorAvatarUrl} name={f.authorDisplayName} />
                  <AuthorName name={f.authorDisplayName} className="mr-auto" />
                  <button
                    type="button"
                    aria-label={`${f.hearted ? 'Unlike' : 'Like'} ${f.name}`}
                    aria-pressed={f.hearted}
                    disabled={!!op}
                    onClick={() => void like(f)}
                    className="inline-flex items-center gap-1 rounded px-1.5 text-xs hover:bg-neutral-100"
                  >
                    <i className={`fi fi-rr-heart ${f.hearted ? 'text-rose-600' : ''}`} aria-hidden />
                    <span data-testid="hearts">{formatCount(f.heartsCount)}</span>
                  </button>
                  <span className="inline-flex items-center gap-1 text-xs text-neutral-500">
                    <i className="fi fi-rr-download" aria-hidden />
                    <span data-testid="downloads">{formatCount(f.downloadsCount)}</span>
                  </span>
                </div>
                <div className="flex items-center justify-end gap-1.5">
                  {own ? (
                    <>
                      <span className="mr-auto rounded bg-neutral-100 px-1.5 text-xs">Yours</span>
                      <button type="button" className={buttonClass} disabled={!!op} onClick={() => onTakeDown(f.id)}>
                        {op === 'takedown' ? 'Taking down…' : 'Take down'}
                      </button>
                    </>
                  ) : savedIds.has(f.id) ? (
                    <button type="button" className={buttonClass} disabled>
                      Added
                    </button>
                  ) : (
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => void add(f)}>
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

function Leaderboard({ items, userId }: { items: CommunityFont[]; userId: string }) {
  const [metric, setMetric] = useState<'likes' | 'downloads'>('likes');
  const ranked = useMemo(() => rankFontArtists(items), [items]);
  const rows = useMemo(() => sortFontArtists(ranked, metric), [ranked, metric]);

  return (
    <section>
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">Leaderboard</h2>
          <p className="text-sm text-neutral-500">Artists ranked by total likes and downloads across all their shared fonts.</p>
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
      {rows.length === 0 ? (
        <EmptyState title="No rankings yet" text="Share a font to the community to appear on the leaderboard." />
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
                  {r.fontCount} shared {r.fontCount === 1 ? 'font' : 'fonts'}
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

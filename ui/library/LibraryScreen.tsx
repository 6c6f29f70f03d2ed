import { useCallback, useEffect, useRef, useState } from 'react';
import mark from '../assets/pennymoth-bug.png';
import { loadCommunityTotals, loadProfile, type CommunityTotals, type Profile } from '../services/profile';
import {
  deleteSketches,
  duplicateSketches,
  listLibrarySketches,
  loadSketchCanvasData,
  renameSketch,
} from '../services/sketchStores';
import { isComputerSketch, type SketchSummary } from '../services/sketches';
import { JoinLiveDialog } from '../live/JoinLiveDialog';
import { BrushHub } from '../brushes/hub/BrushHub';
import { FontHub } from '../fonts/hub/FontHub';
import { AccountMenu } from './AccountMenu';
import { ConfirmDelete } from './ConfirmDelete';
import type { EditorLaunch } from './editorLaunch';
import { LibraryCache } from './libraryCache';
import { NewSketchDialog } from './NewSketchDialog';
import { SketchCard } from './SketchCard';
import { useLibraryColumns } from './useLibraryColumns';

interface LibraryScreenProps {
  userId: string;
  onOpen: (launch: EditorLaunch) => void;
  onSignOut: () => void;
}

type PendingDelete = { ids: string[]; heading: string; text: string; bulk: boolean };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : '';
}

function count(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function LibraryScreen({ userId, onOpen, onSignOut }: LibraryScreenProps) {
  const cached = LibraryCache.get(userId);
  const [sketches, setSketches] = useState<SketchSummary[] | null>(cached?.sketches ?? null);
  const [profile, setProfile] = useState<Profile | null>(cached?.profile ?? null);
  const [stats, setStats] = useState<CommunityTotals | null>(cached?.communityStats ?? null);
  const [error, setError] = useState<string | null>(null);
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [bulkRunning, setBulkRunning] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [newSketchOpen, setNewSketchOpen] = useState(false);
  const [fontHubOpen, setFontHubOpen] = useState(false);
  const [joinLiveOpen, setJoinLiveOpen] = useState(false);
  const [brushHubOpen, setBrushHubOpen] = useState(false);
  const columns = useLibraryColumns();
  const latest = useRef({ sketches, profile, stats });
  const alive = useRef(true);

  const remember = useCallback(() => {
    const { sketches: list, profile: who, stats: totals } = latest.current;
    if (list && who) LibraryCache.set({ userId, sketches: list, profile: who, communityStats: totals });
  }, [userId]);

  const load = useCallback(
    (showFailures: boolean) => {
      const fail = (failure: unknown) => {
        if (showFailures && alive.current) setError(messageOf(failure) || 'Could not load your library.');
      };
      listLibrarySketches().then((list) => {
        if (!alive.current) return;
        latest.current.sketches = list;
        setSketches(list);
        remember();
      }, (failure: unknown) => {
        fail(failure);
        if (showFailures && alive.current && latest.current.sketches === null) setSketches([]);
      });
      loadProfile().then((who) => {
        if (!alive.current) return;
        latest.current.profile = who;
        setProfile(who);
        remember();
      }, fail);
      loadCommunityTotals().then((totals) => {
        if (!alive.current) return;
        latest.current.stats = totals;
        setStats(totals);
        remember();
      }, fail);
    },
    [remember],
  );

  useEffect(() => {
    alive.current = true;
    load(true);
    return () => {
      alive.current = false;
    };
  }, [load]);

  const open = async (sketch: SketchSummary) => {
    setError(null);
    let document: string | null;
    try {
      document = await loadSketchCanvasData(sketch);
    } catch (failure) {
      setError(messageOf(failure) || 'Could not open that sketch.');
      return;
    }
    if (document === null) {
      setError(`Could not load “${sketch.title}”. The sketch file was missing.`);
      return;
    }
    onOpen({
      width: sketch.width,
      height: sketch.height,
      sketchId: sketch.id,
      title: sketch.title,
      canvasData: document,
      storage: isComputerSketch(sketch) ? 'computer' : 'account',
    });
  };

  const rename = (sketch: SketchSummary, title: string) => {
    const list = (latest.current.sketches ?? []).map((entry) => (entry.id === sketch.id ? { ...entry, title } : entry));
    latest.current.sketches = list;
    setSketches(list);
    renameSketch(sketch.id, title).catch(() => {});
  };

  const duplicate = async (ids: string[]) => {
    try {
      const result = await duplicateSketches(ids);
      return result.duplicated;
    } catch {
      return 0;
    }
  };

  const confirmDelete = async () => {
    if (!pendingDelete) return;
    setDeleting(true);
    try {
      await deleteSketches(pendingDelete.ids);
      const gone = new Set(pendingDelete.ids);
      const list = (latest.current.sketches ?? []).filter((entry) => !gone.has(entry.id));
      latest.current.sketches = list;
      setSketches(list);
    } catch (failure) {
      setError(messageOf(failure) || 'Could not delete.');
    } finally {
      setDeleting(false);
    }
    if (pendingDelete.bulk) leaveSelectMode();
    setPendingDelete(null);
    load(false);
  };

  const leaveSelectMode = () => {
    setSelectMode(false);
    setSelected(new Set());
  };

  const toggle = (id: string) => {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setSelected(next);
  };

  const bulkDuplicate = async () => {
    setBulkRunning(true);
    const duplicated = await duplicate([...selected]);
    setBulkRunning(false);
    if (duplicated > 0) {
      leaveSelectMode();
      load(false);
    }
  };

  const askDelete = (sketch: SketchSummary) =>
    setPendingDelete({
      ids: [sketch.id],
      heading: 'Delete sketch?',
      text: isComputerSketch(sketch)
        ? `“${sketch.title}” will be removed from this computer. This can’t be undone.`
        : `“${sketch.title}” will be permanently deleted. This can’t be undone.`,
      bulk: false,
    });

  const askBulkDelete = () =>
    setPendingDelete({
      ids: [...selected],
      heading: `Delete ${count(selected.size, 'sketch', 'sketches')}?`,
      text: "This can't be undone.",
      bulk: true,
    });

  const headerButton = 'rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-neutral-100';

  return (
    <main className="flex min-h-0 flex-1 flex-col overflow-auto bg-neutral-50">
      <header className="sticky top-0 z-40 flex items-center gap-2 border-b border-neutral-200 bg-white px-5 py-3">
        <img src={mark} alt="" className="pm-mark size-7" />
        <span className="mr-auto font-display text-xl">Pennymoth</span>
        <button type="button" className={headerButton} onClick={() => setBrushHubOpen(true)}>
          Brush Hub
        </button>
        <button type="button" className={headerButton} onClick={() => setFontHubOpen(true)}>
          Font Hub
        </button>
        <button type="button" className={headerButton} onClick={() => setJoinLiveOpen(true)}>
          Join live
        </button>
        <button
          type="button"
          onClick={() => setNewSketchOpen(true)}
          className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white"
        >
          New sketch
        </button>
        <AccountMenu profile={profile} totals={stats} onSignOut={onSignOut} onProfileChanged={() => load(false)} />
      </header>

      <section className="mx-auto w-full max-w-7xl flex-1 px-5 py-6">
        {error && (
          <p role="alert" className="mb-4 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
            {error}
          </p>
        )}
        {sketches === null ? (
          <p role="status" className="py-20 text-center text-sm text-neutral-500">
            Loading your sketches…
          </p>
        ) : sketches.length === 0 ? (
          <div className="flex flex-col items-center py-20 text-center">
            <h2 className="text-lg font-semibold">No sketches yet</h2>
            <p className="mt-1 text-sm text-neutral-500">Create your first sketch to get started.</p>
            <button
              type="button"
              onClick={() => setNewSketchOpen(true)}
              className="mt-4 rounded-lg bg-black px-4 py-2 text-sm font-medium text-white"
            >
              Start sketching
            </button>
          </div>
        ) : (
          <>
            <div className="mb-4 flex flex-wrap items-center gap-3">
              <h2 className="text-lg font-semibold">My sketches</h2>
              {selectMode ? (
                <>
                  <button type="button" disabled={bulkRunning} onClick={leaveSelectMode} className={headerButton}>
                    Cancel
                  </button>
                  <span className="text-sm text-neutral-500">{selected.size} selected</span>
                  {selected.size > 0 && (
                    <>
                      <button type="button" disabled={bulkRunning} onClick={() => void bulkDuplicate()} className={headerButton}>
                        Duplicate
                      </button>
                      <button
                        type="button"
                        disabled={bulkRunning}
                        onClick={askBulkDelete}
                        className={`${headerButton} text-red-600`}
                      >
                        Delete
                      </button>
                    </>
                  )}
                </>
              ) : (
                <>
                  <span className="text-sm text-neutral-500">{count(sketches.length, 'sketch', 'sketches')}</span>
                  <button type="button" onClick={() => setSelectMode(true)} className={headerButton}>
                    Select
                  </button>
                </>
              )}
              {stats && stats.hearts + stats.downloads > 0 && (
                <span className="ml-auto text-xs text-neutral-500">
                  {stats.hearts} hearts · {stats.downloads} downloads
                </span>
              )}
            </div>
            <div className="grid gap-4" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
              {sketches.map((sketch) => (
                <SketchCard
                  key={sketch.id}
                  sketch={sketch}
                  selectMode={selectMode}
                  selected={selected.has(sketch.id)}
                  onOpen={() => void open(sketch)}
                  onToggle={() => toggle(sketch.id)}
                  onRename={(title) => rename(sketch, title)}
                  onDuplicate={async () => {
                    if ((await duplicate([sketch.id])) > 0) load(false);
                  }}
                  onDelete={() => askDelete(sketch)}
                />
              ))}
              {!selectMode && (
                <button
                  type="button"
                  onClick={() => setNewSketchOpen(true)}
                  className="flex min-h-40 flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed border-neutral-300 text-sm text-neutral-500 hover:border-neutral-500"
                >
                  <i aria-hidden="true" className="fi fi-rr-plus text-xl" />
                  New sketch
                </button>
              )}
            </div>
          </>
        )}
      </section>

      {joinLiveOpen && <JoinLiveDialog onClose={() => setJoinLiveOpen(false)} onJoin={onOpen} />}
      {newSketchOpen && (
        <NewSketchDialog
          onClose={() => setNewSketchOpen(false)}
          onCreate={(launch) => {
            setNewSketchOpen(false);
            onOpen(launch);
          }}
        />
      )}
      {pendingDelete && (
        <ConfirmDelete
          heading={pendingDelete.heading}
          text={pendingDelete.text}
          running={deleting}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setPendingDelete(null)}
        />
      )}
      {brushHubOpen && <BrushHub userId={userId} onBack={() => setBrushHubOpen(false)} />}
      {fontHubOpen && <FontHub userId={userId} onBack={() => setFontHubOpen(false)} />}
    </main>
  );
}

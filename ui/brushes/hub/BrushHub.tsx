// The Brush Hub: the user's brushes, the brush editor, the community catalogue and the
// artists' leaderboard, as one full-window page over the library.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { CommunityGrid, type CommunityTexts } from '../../hub/CommunityGrid';
import { HubShell, type HubTab } from '../../hub/HubShell';
import { Leaderboard } from '../../hub/Leaderboard';
import { Banner, buttonClass, Counts, EmptyState, errorOf, plural } from '../../hub/parts';
import type { RunBusy } from '../../hub/useBusy';
import { useFetchedById } from '../../hub/useFetchedById';
import { communityActions } from '../../hub/communityActions';
import { inOrder } from '../../hub/useCommunityList';
import { useHub, type HubCatalogue } from '../../hub/useHub';
import { PAGE_SIZE, useRevealed } from '../../hub/useRevealed';
import { CountBadge, ItemSection, itemRowClass, OwnItemText, SavedItemText, ShareButtons } from '../../hub/YourItems';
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
  USER_BRUSHES_UPDATED,
  type ArtistRanking,
  type CommunityBrush,
  type CommunitySort,
  type LeaderboardMetric,
  type UserBrush,
} from '../brushRecords';
import { BrushCreator } from '../creator/BrushCreator';
import { BrushPreview } from './BrushPreview';

type Tab = 'yours' | 'create' | 'community' | 'leaderboard';

const TABS: ReadonlyArray<HubTab<Tab>> = [
  { id: 'yours', label: 'Your brushes', short: 'Yours' },
  { id: 'create', label: 'Create', short: 'Create' },
  { id: 'community', label: 'Community', short: 'Community' },
  { id: 'leaderboard', label: 'Leaderboard', short: 'Ranks' },
];

const COMMUNITY_TEXTS: CommunityTexts = {
  title: 'Community brushes',
  intro: 'Browse and add brushes shared by other Pennymoth artists.',
  sortLabel: 'Sort brushes',
  loading: 'Loading community brushes…',
  emptyTitle: 'No community brushes yet',
  emptyText: 'Be the first to share a brush from the Created by you section.',
  noDescription: 'Shared community brush',
};

const LEGACY_CREATED_BRUSHES = 'pennymoth:created-brushes';

// The catalogue may be large: the page opens without waiting for it, the Community tab says
// it is still loading, and its first page comes before the rest.
const CATALOGUE: HubCatalogue<UserBrush, CommunityBrush> = {
  listOwn: () => {
    try {
      localStorage.removeItem(LEGACY_CREATED_BRUSHES);
    } catch {
      // Storage may be unavailable; there is nothing to clean up then.
    }
    // Textures are heavy and the list does not show them; editing reads the whole brush.
    return listUserBrushes(false);
  },
  updatedEvent: USER_BRUSHES_UPDATED,
  loadFirst: () => listCommunityBrushes({ newest: PAGE_SIZE }),
  loadAll: () => listCommunityBrushes(),
  sourceOf: (b) => b.sourceCommunityBrushId,
};

export function BrushHub({ userId, onBack, backLabel = 'Back to library' }: { userId: string; onBack: () => void; backLabel?: string }) {
  const [tab, setTab] = useState<Tab>('yours');
  const [editing, setEditing] = useState<UserBrush | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const { loading, author, own: brushes, communityShown, reloadCommunity, updateCommunity, totals, savedIds, busy, run } = useHub(CATALOGUE, userId);

  const share = (brush: UserBrush) =>
    run(brush.id, 'share', async () => {
      const result = await publishBrush({
        localBrushId: brush.id,
        name: brush.name,
        description: brush.description,
        settings: brush.settings,
        previewDataUrl: brush.previewDataUrl,
        authorDisplayName: author.displayName,
        authorAvatarUrl: author.avatar,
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
      updateCommunity((list) => list.filter((b) => b.id !== communityId));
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

  return (
    <HubShell
      testId="brush-hub"
      title="Brush Hub"
      intro="Create brushes, manage your library, and discover what other artists are sharing."
      backLabel={backLabel}
      onBack={onBack}
      loading={loading}
      tabs={TABS}
      tab={tab}
      onTab={chooseTab}
    >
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
          items={communityShown}
          userId={userId}
          savedIds={savedIds}
          busy={busy}
          run={run}
          onTakeDown={(id) => takeDown(id, id)}
          onChanged={(next) => updateCommunity((list) => list.map((b) => (b.id === next.id ? next : b)))}
          reload={reloadCommunity}
        />
      )}
      {tab === 'leaderboard' && <BrushLeaderboard userId={userId} />}
    </HubShell>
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
  const duplicateButton = (b: UserBrush, op: string | undefined) => (
    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDuplicate(b)}>
      {op === 'duplicate' ? 'Duplicating…' : 'Duplicate'}
    </button>
  );

  return (
    <div className="flex flex-col gap-8">
      <ItemSection
        headingId="hub-created"
        title="Created by you"
        badges={
          <>
            <CountBadge>{plural(created.length, 'brush', 'brushes')}</CountBadge>
            {anyShared && <Counts hearts={totals.hearts} downloads={totals.downloads} />}
          </>
        }
        intro="Custom brushes you've built in the Create tab. Share them with the community."
        marker={createdMarker}
      >
        {created.length === 0 ? (
          <EmptyState title="Nothing created yet" text="Head to the Create tab to design your first brush." />
        ) : (
          <ul className="flex flex-col gap-2">
            {created.slice(0, createdShown).map((b) => {
              const op = busy[b.id];
              const shared = !!b.communityBrushId;
              return (
                <li key={b.id} className={itemRowClass} data-testid="created-brush">
                  <BrushPreview picture={b.previewDataUrl} settings={b.settings} className="h-12 w-40 shrink-0 rounded" />
                  <OwnItemText
                    name={b.name}
                    description={b.description || 'Custom brush'}
                    shared={shared}
                    hearts={b.communityHeartsCount}
                    downloads={b.communityDownloadsCount}
                  />
                  <div className="flex flex-wrap justify-end gap-1.5">
                    <ShareButtons op={op} shared={shared} onShare={() => onShare(b)} onTakeDown={() => onTakeDown(b)} />
                    {duplicateButton(b, op)}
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
      </ItemSection>
      <ItemSection
        headingId="hub-saved"
        title="Saved from community"
        intro="Brushes you've added from other artists. Duplicate one to customize it as your own."
        marker={savedMarker}
      >
        {saved.length === 0 ? (
          <EmptyState title="No saved brushes" text="Browse the Community tab and save brushes you like." />
        ) : (
          <ul className="flex flex-col gap-2">
            {saved.slice(0, savedShown).map((b) => {
              const op = busy[b.id];
              return (
                <li key={b.id} className={itemRowClass} data-testid="saved-brush">
                  <BrushPreview picture={b.previewDataUrl} settings={b.settings} className="h-12 w-40 shrink-0 rounded" />
                  <SavedItemText name={b.name} author={b.authorDisplayName} />
                  {duplicateButton(b, op)}
                  <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDelete(b)}>
                    Remove
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </ItemSection>
    </div>
  );
}

interface CommunityTabProps {
  items: CommunityBrush[] | null;
  userId: string;
  savedIds: ReadonlySet<string>;
  busy: Record<string, string>;
  run: RunBusy;
  onTakeDown: (id: string) => void;
  onChanged: (brush: CommunityBrush) => void;
  reload: () => Promise<void>;
}

function CommunityTab({ items, userId, savedIds, busy, run, onTakeDown, onChanged, reload }: CommunityTabProps) {
  const [sort, setSort] = useState<CommunitySort>('newest');
  const sorted = useMemo(() => (items ? inOrder(items, sort) : []), [items, sort]);
  const { found: previews, want } = useFetchedById(loadCommunityPreviews);

  const { add, like } = communityActions<CommunityBrush>({
    run,
    save: async (b) => {
      const result = await addCommunityBrush({
        communityBrushId: b.id,
        name: b.name,
        description: b.description,
        settings: b.settings,
        previewDataUrl: previews.get(b.id) ?? b.previewDataUrl,
        authorDisplayName: b.authorDisplayName,
      });
      return 'brush' in result ? result : errorOf(result) ? result : null;
    },
    recordDownload: recordBrushDownload,
    toggleHeart: toggleBrushHeart,
    onChanged,
    notify: notifyUserBrushesUpdated,
    reload,
  });

  // Previews come with the cards that are shown, one page at a time.
  const onReveal = useCallback((page: readonly CommunityBrush[]) => want(page.map((b) => b.id)), [want]);

  return (
    <CommunityGrid
      items={items}
      visible={sorted}
      sort={sort}
      onSort={setSort}
      revealKey={sort}
      texts={COMMUNITY_TEXTS}
      testId="community-brush"
      userId={userId}
      savedIds={savedIds}
      busy={busy}
      onLike={(b) => void like(b)}
      onAdd={(b) => void add(b)}
      onTakeDown={onTakeDown}
      onReveal={onReveal}
      renderPreview={(b) => (
        <BrushPreview picture={previews.get(b.id) ?? b.previewDataUrl} settings={b.settings} className="aspect-[20/3] w-full rounded" />
      )}
    />
  );
}

function BrushLeaderboard({ userId }: { userId: string }) {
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
    <Leaderboard
      rows={rows}
      userId={userId}
      metric={metric}
      onMetric={setMetric}
      intro="Artists ranked by total likes and downloads across all their shared brushes."
      emptyText="Share a brush to the community to appear on the leaderboard."
      sharedText={(r) => `${r.brushCount} shared ${r.brushCount === 1 ? 'brush' : 'brushes'}`}
    />
  );
}

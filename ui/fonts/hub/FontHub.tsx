// The Font Hub: the user's fonts, uploading, the community catalogue and the artists'
// leaderboard, as one full-window page over the library.
import { useMemo, useState } from 'react';
import { type CommunitySort, type LeaderboardMetric } from '../../brushes/brushRecords';
import { CommunityGrid, type CommunityTexts } from '../../hub/CommunityGrid';
import { HubShell, type HubTab } from '../../hub/HubShell';
import { Leaderboard } from '../../hub/Leaderboard';
import { Banner, buttonClass, ChoiceGroup, Counts, EmptyState, errorOf, plural } from '../../hub/parts';
import type { RunBusy } from '../../hub/useBusy';
import { useFetchedById } from '../../hub/useFetchedById';
import { communityActions } from '../../hub/communityActions';
import { inOrder } from '../../hub/useCommunityList';
import { useHub, type HubCatalogue } from '../../hub/useHub';
import { PAGE_SIZE, useRevealed } from '../../hub/useRevealed';
import { CountBadge, ItemSection, itemRowClass, OwnItemText, SavedItemText, ShareButtons } from '../../hub/YourItems';
import {
  addCommunityFont,
  deleteUserFont,
  linkCommunityFont,
  listCommunityFonts,
  listNewestCommunityFonts,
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

const TABS: ReadonlyArray<HubTab<Tab>> = [
  { id: 'yours', label: 'Your fonts', short: 'Yours' },
  { id: 'upload', label: 'Upload', short: 'Upload' },
  { id: 'community', label: 'Community', short: 'Community' },
  { id: 'leaderboard', label: 'Leaderboard', short: 'Ranks' },
];

const COMMUNITY_TEXTS: CommunityTexts = {
  title: 'Community fonts',
  intro: 'Browse and add fonts shared by other Pennymoth artists.',
  sortLabel: 'Sort fonts',
  loading: 'Loading community fonts…',
  emptyTitle: 'No community fonts yet',
  emptyText: 'Be the first to share a font from the Uploaded by you section.',
  noDescription: 'Shared community font',
};

const STYLE_CHOICES: ReadonlyArray<{ id: StyleFilter; label: string; short: string }> = [{ id: 'all', label: 'All', short: 'All' }, ...FONT_STYLES];

// The catalogue may be large: the page opens without waiting for it, the Community tab says
// it is still loading, and its first page comes before the rest.
const CATALOGUE: HubCatalogue<UserFont, CommunityFont> = {
  listOwn: () => listUserFonts(),
  updatedEvent: USER_FONTS_UPDATED,
  loadFirst: () => listNewestCommunityFonts(PAGE_SIZE),
  loadAll: () => listCommunityFonts(),
  sourceOf: (f) => f.sourceCommunityFontId,
};

const matches = (filter: StyleFilter) => (f: { fontStyle: FontStyle }) => filter === 'all' || f.fontStyle === filter;

function StyleTag({ style }: { style: FontStyle }) {
  return <span className="rounded bg-neutral-100 px-1.5 text-xs text-neutral-600">{fontStyleLabel(style)}</span>;
}

function StyleFilterBar({ value, onChange }: { value: StyleFilter; onChange: (v: StyleFilter) => void }) {
  return <ChoiceGroup label="Filter by font style" choices={STYLE_CHOICES} value={value} onChange={onChange} small />;
}

/** The empty state of a filtered section: says so when only the filter hides its fonts. */
function filteredEmpty(filter: StyleFilter, hasOthers: boolean, title: string, text: string) {
  if (filter !== 'all' && hasOthers) {
    return <EmptyState title={`No ${fontStyleLabel(filter).toLowerCase()} fonts`} text="Try another style or switch back to All." />;
  }
  return <EmptyState title={title} text={text} />;
}

export function FontHub({ userId, onBack }: { userId: string; onBack: () => void }) {
  const [tab, setTab] = useState<Tab>('yours');
  const [shareError, setShareError] = useState<string | null>(null);
  const [takeDownError, setTakeDownError] = useState<string | null>(null);
  const { loading, author, own: fonts, community, communityShown, reloadCommunity, updateCommunity, totals, savedIds, busy, run } = useHub(
    CATALOGUE,
    userId,
  );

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
        authorDisplayName: author.displayName,
        authorAvatarUrl: author.avatar,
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
      updateCommunity((list) => list.filter((f) => f.id !== communityId));
      notifyUserFontsUpdated();
    });

  const remove = (font: UserFont) =>
    run(font.id, 'delete', async () => {
      await deleteUserFont(font.id);
      notifyUserFontsUpdated();
    });

  return (
    <HubShell
      testId="font-hub"
      title="Font Hub"
      intro="Upload fonts, manage your library, and discover what other artists are sharing."
      backLabel="Back to library"
      onBack={onBack}
      loading={loading}
      tabs={TABS}
      tab={tab}
      onTab={setTab}
    >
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
          items={communityShown}
          userId={userId}
          savedIds={savedIds}
          busy={busy}
          run={run}
          takeDownError={takeDownError}
          onTakeDown={(id) => void takeDown(id, id)}
          onChanged={(next) => updateCommunity((list) => list.map((f) => (f.id === next.id ? next : f)))}
          reload={reloadCommunity}
        />
      )}
      {tab === 'leaderboard' && <FontLeaderboard items={community ?? []} userId={userId} />}
    </HubShell>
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
      <ItemSection
        headingId="hub-uploaded"
        title="Uploaded by you"
        badges={
          <>
            <CountBadge>{plural(uploaded.length, 'font', 'fonts')}</CountBadge>
            {anyShared && <Counts hearts={totals.hearts} downloads={totals.downloads} />}
            {fonts.length > 0 && (
              <div className="ml-auto">
                <StyleFilterBar value={filter} onChange={setFilter} />
              </div>
            )}
          </>
        }
        intro="Fonts you've uploaded. Share them with the community."
        marker={upMarker}
      >
        {uploadedShown.length === 0 ? (
          filteredEmpty(filter, uploaded.length > 0, 'Nothing uploaded yet', 'Head to the Upload tab to add your first font.')
        ) : (
          <ul className="flex flex-col gap-2">
            {uploadedShown.slice(0, upCount).map((f) => {
              const op = busy[f.id];
              const shared = !!f.communityFontId;
              return (
                <li key={f.id} className={itemRowClass} data-testid="uploaded-font">
                  <FontPreview name={f.name} fileUrl={f.fileUrl} className="w-56 shrink-0" />
                  <OwnItemText
                    name={f.name}
                    tag={<StyleTag style={f.fontStyle} />}
                    description={f.description || 'Custom font'}
                    shared={shared}
                    hearts={f.communityHeartsCount}
                    downloads={f.communityDownloadsCount}
                  />
                  <div className="flex flex-wrap justify-end gap-1.5">
                    <ShareButtons op={op} shared={shared} onShare={() => onShare(f)} onTakeDown={() => onTakeDown(f)} />
                    <button type="button" className={buttonClass} disabled={!!op} onClick={() => onDelete(f)}>
                      Delete
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </ItemSection>
      <ItemSection headingId="hub-saved-fonts" title="Saved from community" intro="Fonts you've added from other artists." marker={savedMarker}>
        {savedShown.length === 0 ? (
          filteredEmpty(filter, saved.length > 0, 'No saved fonts', 'Browse the Community tab and add fonts you like.')
        ) : (
          <ul className="flex flex-col gap-2">
            {savedShown.slice(0, savedCount).map((f) => (
              <li key={f.id} className={itemRowClass} data-testid="saved-font">
                <FontPreview name={f.name} fileUrl={f.fileUrl} className="w-56 shrink-0" />
                <SavedItemText name={f.name} tag={<StyleTag style={f.fontStyle} />} author={f.authorDisplayName} />
                <button type="button" className={buttonClass} disabled={!!busy[f.id]} onClick={() => onDelete(f)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </ItemSection>
    </div>
  );
}

interface CommunityTabProps {
  items: CommunityFont[] | null;
  userId: string;
  savedIds: ReadonlySet<string>;
  busy: Record<string, string>;
  run: RunBusy;
  takeDownError: string | null;
  onTakeDown: (id: string) => void;
  onChanged: (font: CommunityFont) => void;
  reload: () => Promise<void>;
}

function CommunityTab({ items, userId, savedIds, busy, run, takeDownError, onTakeDown, onChanged, reload }: CommunityTabProps) {
  const [sort, setSort] = useState<CommunitySort>('newest');
  const [filter, setFilter] = useState<StyleFilter>('all');
  const shownItems = useMemo(() => (items ? inOrder(items, sort).filter(matches(filter)) : []), [items, sort, filter]);
  // Files are fetched as their cards come near; cards that come into view together are
  // fetched together.
  const { found: files, want } = useFetchedById(loadCommunityFontFiles, 30);

  const { add, like } = communityActions<CommunityFont>({
    run,
    save: async (f) => {
      const fileUrl = files.get(f.id) ?? (await loadCommunityFontFiles([f.id])).get(f.id);
      if (!fileUrl) return null;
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
      return 'font' in result ? result : errorOf(result) ? result : null;
    },
    recordDownload: recordFontDownload,
    toggleHeart: toggleFontHeart,
    onChanged,
    notify: notifyUserFontsUpdated,
    reload,
  });

  const styleWord = filter === 'all' ? 'fonts' : fontStyleLabel(filter).toLowerCase();

  return (
    <CommunityGrid
      items={items}
      visible={shownItems}
      sort={sort}
      onSort={setSort}
      revealKey={`${sort}-${filter}`}
      texts={COMMUNITY_TEXTS}
      testId="community-font"
      userId={userId}
      savedIds={savedIds}
      busy={busy}
      onLike={(f) => void like(f)}
      onAdd={(f) => void add(f)}
      onTakeDown={onTakeDown}
      notice={takeDownError && <Banner text={takeDownError} />}
      controls={<StyleFilterBar value={filter} onChange={setFilter} />}
      filteredEmpty={<EmptyState title={`No ${styleWord} fonts found`} text="Try another style or switch back to All." />}
      renderTag={(f) => <StyleTag style={f.fontStyle} />}
      renderPreview={(f) => <FontPreview name={f.name} fileUrl={files.get(f.id) ?? f.fileUrl} onNear={() => want([f.id])} />}
    />
  );
}

function FontLeaderboard({ items, userId }: { items: CommunityFont[]; userId: string }) {
  const [metric, setMetric] = useState<LeaderboardMetric>('likes');
  const ranked = useMemo(() => rankFontArtists(items), [items]);
  const rows = useMemo(() => sortFontArtists(ranked, metric), [ranked, metric]);

  return (
    <Leaderboard
      rows={rows}
      userId={userId}
      metric={metric}
      onMetric={setMetric}
      intro="Artists ranked by total likes and downloads across all their shared fonts."
      emptyText="Share a font to the community to appear on the leaderboard."
      sharedText={(r) => `${r.fontCount} shared ${r.fontCount === 1 ? 'font' : 'fonts'}`}
    />
  );
}

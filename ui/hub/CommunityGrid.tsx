// The community tab of a hub: sorting, the grid of shared items revealed a page at a time,
// and each card's like, add and take-down buttons. The hub supplies what differs between
// catalogues: the preview, a tag beside the name, extra filters and the texts.
import { useEffect, useMemo, type ReactNode } from 'react';
import { formatCount, type CommunitySort } from '../brushes/brushRecords';
import { Avatar, AuthorName, buttonClass, EmptyState } from './parts';
import { useRevealed } from './useRevealed';

export interface CommunityCardItem {
  id: string;
  userId: string;
  name: string;
  description: string;
  authorDisplayName: string;
  authorAvatarUrl: string | null;
  hearted: boolean;
  heartsCount: number;
  downloadsCount: number;
}

export interface CommunityTexts {
  title: string;
  intro: string;
  sortLabel: string;
  loading: string;
  emptyTitle: string;
  emptyText: string;
  /** Shown on a card whose item has no description. */
  noDescription: string;
}

interface Props<T extends CommunityCardItem> {
  /** The whole catalogue; null while it is still being read. */
  items: readonly T[] | null;
  /** The catalogue as shown: sorted, and filtered by whatever the hub offers. */
  visible: readonly T[];
  sort: CommunitySort;
  onSort: (sort: CommunitySort) => void;
  /** Starts the reveal over when it changes (another sort or filter). */
  revealKey: unknown;
  texts: CommunityTexts;
  testId: string;
  userId: string;
  savedIds: ReadonlySet<string>;
  busy: Record<string, string>;
  onLike: (item: T) => void;
  onAdd: (item: T) => void;
  onTakeDown: (id: string) => void;
  renderPreview: (item: T) => ReactNode;
  renderTag?: (item: T) => ReactNode;
  /** Controls beside the sort menu. */
  controls?: ReactNode;
  /** Above the header: an error banner, say. */
  notice?: ReactNode;
  /** Shown when the catalogue has items but none pass the hub's filters. */
  filteredEmpty?: ReactNode;
  /** Told which items are on screen whenever another page is revealed. */
  onReveal?: (items: readonly T[]) => void;
}

export function CommunityGrid<T extends CommunityCardItem>(props: Props<T>) {
  const { items, visible, sort, onSort, revealKey, texts, controls, notice, filteredEmpty, onReveal } = props;
  const { shown, marker } = useRevealed(visible.length, revealKey);
  const page = useMemo(() => visible.slice(0, shown), [visible, shown]);

  useEffect(() => {
    if (page.length) onReveal?.(page);
  }, [page, onReveal]);

  return (
    <section>
      {notice}
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">{texts.title}</h2>
          <p className="text-sm text-neutral-500">{texts.intro}</p>
        </div>
        {items && items.length > 0 && (
          <>
            {controls}
            <select
              aria-label={texts.sortLabel}
              value={sort}
              onChange={(e) => onSort(e.target.value as CommunitySort)}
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
          {texts.loading}
        </p>
      ) : items.length === 0 ? (
        <EmptyState title={texts.emptyTitle} text={texts.emptyText} />
      ) : visible.length === 0 ? (
        filteredEmpty
      ) : (
        <ul className="grid grid-cols-2 gap-3">
          {page.map((item) => (
            <CommunityCard key={item.id} item={item} {...props} />
          ))}
        </ul>
      )}
      <div ref={marker} />
    </section>
  );
}

function CommunityCard<T extends CommunityCardItem>({
  item,
  testId,
  texts,
  userId,
  savedIds,
  busy,
  onLike,
  onAdd,
  onTakeDown,
  renderPreview,
  renderTag,
}: Props<T> & { item: T }) {
  const op = busy[item.id];
  const own = item.userId === userId;
  return (
    <li className="flex flex-col gap-2 rounded-xl border border-neutral-200 bg-white p-3" data-testid={testId}>
      {renderPreview(item)}
      <div className="flex items-center gap-2">
        <span className="truncate font-medium">{item.name}</span>
        {renderTag?.(item)}
      </div>
      <p className="truncate text-sm text-neutral-500">{item.description || texts.noDescription}</p>
      <div className="flex items-center gap-2 text-sm">
        <Avatar url={item.authorAvatarUrl} name={item.authorDisplayName} />
        <AuthorName name={item.authorDisplayName} className="mr-auto" />
        <button
          type="button"
          aria-label={`${item.hearted ? 'Unlike' : 'Like'} ${item.name}`}
          aria-pressed={item.hearted}
          disabled={!!op}
          onClick={() => onLike(item)}
          className="inline-flex items-center gap-1 rounded px-1.5 text-xs hover:bg-neutral-100"
        >
          <i className={`fi fi-rr-heart ${item.hearted ? 'text-rose-600' : ''}`} aria-hidden />
          <span data-testid="hearts">{formatCount(item.heartsCount)}</span>
        </button>
        <span className="inline-flex items-center gap-1 text-xs text-neutral-500">
          <i className="fi fi-rr-download" aria-hidden />
          <span data-testid="downloads">{formatCount(item.downloadsCount)}</span>
        </span>
      </div>
      <div className="flex items-center justify-end gap-1.5">
        {own ? (
          <>
            <span className="mr-auto rounded bg-neutral-100 px-1.5 text-xs">Yours</span>
            <button type="button" className={buttonClass} disabled={!!op} onClick={() => onTakeDown(item.id)}>
              {op === 'takedown' ? 'Taking down…' : 'Take down'}
            </button>
          </>
        ) : savedIds.has(item.id) ? (
          <button type="button" className={buttonClass} disabled>
            Added
          </button>
        ) : (
          <button type="button" className={buttonClass} disabled={!!op} onClick={() => onAdd(item)}>
            {op === 'add' ? 'Adding…' : 'Add'}
          </button>
        )}
      </div>
    </li>
  );
}

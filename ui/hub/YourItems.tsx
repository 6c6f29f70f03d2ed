// The user's own side of a hub: a titled section of their items, the buttons that share an
// item or take it down, and the row of an item saved from another artist.
import type { ReactNode } from 'react';
import { AuthorName, buttonClass, Counts } from './parts';

export function ItemSection({
  headingId,
  title,
  badges,
  intro,
  marker,
  children,
}: {
  headingId: string;
  title: string;
  /** Beside the title: the count, the totals, a filter. */
  badges?: ReactNode;
  intro: string;
  /** The end marker that reveals the next page. */
  marker: (node: HTMLDivElement | null) => void;
  children: ReactNode;
}) {
  const heading = (
    <h2 id={headingId} className="text-lg font-semibold">
      {title}
    </h2>
  );
  return (
    <section aria-labelledby={headingId}>
      {badges ? (
        <div className="flex flex-wrap items-center gap-2">
          {heading}
          {badges}
        </div>
      ) : (
        heading
      )}
      <p className="mb-3 text-sm text-neutral-500">{intro}</p>
      {children}
      <div ref={marker} />
    </section>
  );
}

export function CountBadge({ children }: { children: ReactNode }) {
  return <span className="rounded-full bg-neutral-200 px-2 py-0.5 text-xs">{children}</span>;
}

/** Name, tags and counts of one of the user's own items, shared or not. */
export function OwnItemText({
  name,
  tag,
  description,
  shared,
  hearts,
  downloads,
}: {
  name: string;
  tag?: ReactNode;
  description: string;
  shared: boolean;
  hearts?: number;
  downloads?: number;
}) {
  return (
    <div className="min-w-0 flex-1">
      <div className="flex items-center gap-2">
        <span className="truncate font-medium">{name}</span>
        {tag}
        {shared && <span className="rounded bg-emerald-100 px-1.5 text-xs text-emerald-800">Shared</span>}
      </div>
      <p className="truncate text-sm text-neutral-500">{description}</p>
      {shared && <Counts hearts={hearts ?? 0} downloads={downloads ?? 0} />}
    </div>
  );
}

/** "Share" (or "Update" once shared) and "Take down", with their running labels. */
export function ShareButtons({
  op,
  shared,
  onShare,
  onTakeDown,
}: {
  op: string | undefined;
  shared: boolean;
  onShare: () => void;
  onTakeDown: () => void;
}) {
  return (
    <>
      <button type="button" className={buttonClass} disabled={!!op} onClick={onShare}>
        {op === 'share' ? 'Sharing…' : shared ? 'Update' : 'Share'}
      </button>
      {shared && (
        <button type="button" className={buttonClass} disabled={!!op} onClick={onTakeDown}>
          {op === 'takedown' ? 'Taking down…' : 'Take down'}
        </button>
      )}
    </>
  );
}

/** Name and author of an item saved from another artist. */
export function SavedItemText({ name, tag, author }: { name: string; tag?: ReactNode; author: string | null }) {
  return (
    <div className="min-w-0 flex-1">
      {tag ? (
        <div className="flex items-center gap-2">
          <span className="truncate font-medium">{name}</span>
          {tag}
        </div>
      ) : (
        <span className="block truncate font-medium">{name}</span>
      )}
      <span className="flex text-sm text-neutral-500">
        by&nbsp;
        <AuthorName name={author || 'Community'} />
      </span>
    </div>
  );
}

export const itemRowClass = 'flex items-center gap-3 rounded-xl border border-neutral-200 bg-white p-3';

// Artists ranked by the likes or downloads of everything they share.
import type { LeaderboardMetric } from '../brushes/brushRecords';
import { Avatar, AuthorName, ChoiceGroup, Counts, EmptyState } from './parts';

export interface RankedArtist {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  totalHearts: number;
  totalDownloads: number;
}

const METRICS = [
  { id: 'likes', label: 'Likes' },
  { id: 'downloads', label: 'Downloads' },
] as const;

export function Leaderboard<T extends RankedArtist>({
  rows,
  userId,
  metric,
  onMetric,
  intro,
  emptyText,
  sharedText,
}: {
  /** Null while the ranking is still being read. */
  rows: readonly T[] | null;
  userId: string;
  metric: LeaderboardMetric;
  onMetric: (metric: LeaderboardMetric) => void;
  intro: string;
  emptyText: string;
  /** What an artist has shared, e.g. "3 shared brushes". */
  sharedText: (row: T) => string;
}) {
  return (
    <section>
      <div className="mb-4 flex flex-wrap items-end gap-3">
        <div className="mr-auto">
          <h2 className="text-lg font-semibold">Leaderboard</h2>
          <p className="text-sm text-neutral-500">{intro}</p>
        </div>
        <ChoiceGroup label="Rank by" choices={METRICS} value={metric} onChange={onMetric} />
      </div>
      {rows === null ? null : rows.length === 0 ? (
        <EmptyState title="No rankings yet" text={emptyText} />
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
                <span className="text-xs text-neutral-500">{sharedText(r)}</span>
              </div>
              <Counts hearts={r.totalHearts} downloads={r.totalDownloads} />
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}

import { formatCount } from './accountRules';

export function CommunityTotalsBadge({ hearts, downloads }: { hearts: number; downloads: number }) {
  return (
    <span className="inline-flex items-center gap-1 text-xs text-neutral-600">
      <i className="fi fi-rr-heart" aria-hidden />
      <span aria-label={`${hearts} likes`}>{formatCount(hearts)}</span>
      <span aria-hidden>·</span>
      <i className="fi fi-rr-download" aria-hidden />
      <span aria-label={`${downloads} downloads`}>{formatCount(downloads)}</span>
    </span>
  );
}

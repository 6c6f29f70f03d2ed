import type { CommunityTotals, Profile } from '../services/profile';
import type { SketchSummary } from '../services/sketches';

export type LibraryProfile = Profile;
export type CommunityStats = CommunityTotals;

export interface LibraryCacheEntry {
  userId: string;
  sketches: SketchSummary[];
  profile: LibraryProfile;
  communityStats: CommunityStats | null;
}

// The last complete listing, so that coming back from the editor shows the
// grid at once while it reloads.
let entry: LibraryCacheEntry | null = null;

export const LibraryCache = {
  get(userId: string): LibraryCacheEntry | null {
    return entry && entry.userId === userId ? entry : null;
  },
  set(next: LibraryCacheEntry): void {
    entry = next;
  },
  clear(): void {
    entry = null;
  },
};

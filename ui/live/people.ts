// Who is in a live session, as the participants list and the cursors show them.

const PARTICIPANT_COLORS = ['#f97316', '#3b82f6', '#a855f7', '#ec4899', '#14b8a6', '#eab308', '#ef4444', '#6366f1'] as const;

/** A colour that stays the same for a user on every peer, so everyone sees the same person in it. */
export function participantColor(userId: string): string {
  let h = 0;
  for (let i = 0; i < userId.length; i++) h = (h + userId.charCodeAt(i) * (i + 1)) >>> 0;
  return PARTICIPANT_COLORS[h % PARTICIPANT_COLORS.length]!;
}

export function initialsFor(displayName: string | null | undefined, email?: string | null): string {
  const words = (displayName ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return `${words[0]![0]}${words[words.length - 1]![0]}`.toUpperCase();
  if (words.length === 1) return words[0]![0]!.toUpperCase();
  return (email ? email.slice(0, 2) : '?').toUpperCase();
}

export function fallbackDisplayName(metadataFullName: unknown, email: string | null | undefined): string {
  const full = typeof metadataFullName === 'string' ? metadataFullName.trim() : '';
  if (full) return full;
  const local = (email ?? '').split('@')[0]!.trim();
  return local || 'Artist';
}

export interface PresenceInfo {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
  initials: string;
  color: string;
}

export interface LiveParticipant {
  id: string;
  displayName: string;
  initials: string;
  color: string;
  avatarUrl: string | null;
  isYou: boolean;
}

export interface RemoteCursor {
  userId: string;
  displayName: string;
  color: string;
  x: number;
  y: number;
  seenAt: number;
}

/** This user last; the others by name in the user's own alphabet. */
export function sortParticipants(list: LiveParticipant[]): LiveParticipant[] {
  return [...list].sort((a, b) => {
    if (a.isYou !== b.isYou) return a.isYou ? 1 : -1;
    return a.displayName.localeCompare(b.displayName);
  });
}

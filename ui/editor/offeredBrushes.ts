import type { UserBrush } from '../brushes/brushRecords';

/** The offered brush that stays selected: the chosen one while offered, else the first. */
export function selectedOfferedBrush(offered: UserBrush[], selectedId: string | null): UserBrush | null {
  return offered.find((b) => b.id === selectedId) ?? offered[0] ?? null;
}

export { useOfferedBrushes } from '../brushes/offered';

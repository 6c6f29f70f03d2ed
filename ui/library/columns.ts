/** Sketches per row: the preference, held down on narrow windows. */
export function libraryColumns(windowWidth: number, preferred: number): number {
  if (windowWidth < 640) return 1;
  if (windowWidth < 1024) return Math.min(2, preferred);
  return preferred;
}

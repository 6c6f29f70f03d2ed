// The drawing grid: squares that always fit the canvas exactly, so no cell
// is cut off at an edge.

export interface GridFit {
  cols: number;
  rows: number;
  cellW: number;
  cellH: number;
}

export const GRID_LINE_COLOUR = 'rgba(0,0,0,0.1)';

export function fitGrid(width: number, height: number, size: number): GridFit {
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  const s = Math.max(1, size);
  const cols = Math.max(1, Math.round(w / s));
  const rows = Math.max(1, Math.round(h / s));
  return { cols, rows, cellW: w / cols, cellH: h / rows };
}

/**
 * Screen positions of the lines along one axis: on pixel centres so each line
 * is one crisp pixel, kept inside the displayed box, without repeats.
 */
export function gridLinePositions(count: number, cell: number, zoom: number, displayed: number): number[] {
  const positions: number[] = [];
  for (let i = 0; i <= count; i++) {
    const raw = i === count ? displayed : i * cell * zoom;
    const at = Math.min(Math.max(Math.round(raw) + 0.5, 0.5), displayed - 0.5);
    if (positions.length > 0 && positions[positions.length - 1] === at) continue;
    positions.push(at);
  }
  return positions;
}

export function gridSpacingLabel(fit: GridFit): string {
  return `${Math.round(fit.cellW)} × ${Math.round(fit.cellH)}`;
}

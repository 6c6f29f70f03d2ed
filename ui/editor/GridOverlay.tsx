import { fitGrid, GRID_LINE_COLOUR, gridLinePositions } from './grid';

/** One-pixel lines over the displayed canvas, squares fitted to the canvas. */
export function GridOverlay({ width, height, size, zoom }: { width: number; height: number; size: number; zoom: number }) {
  const fit = fitGrid(width, height, size);
  const shownW = width * zoom;
  const shownH = height * zoom;
  const xs = gridLinePositions(fit.cols, fit.cellW, zoom, shownW);
  const ys = gridLinePositions(fit.rows, fit.cellH, zoom, shownH);
  return (
    <svg data-testid="grid-overlay" className="pointer-events-none absolute inset-0" width={shownW} height={shownH} data-cols={fit.cols} data-rows={fit.rows}>
      {xs.map((x) => (
        <line key={`x${x}`} x1={x} x2={x} y1={0} y2={shownH} stroke={GRID_LINE_COLOUR} strokeWidth={1} />
      ))}
      {ys.map((y) => (
        <line key={`y${y}`} x1={0} x2={shownW} y1={y} y2={y} stroke={GRID_LINE_COLOUR} strokeWidth={1} />
      ))}
    </svg>
  );
}

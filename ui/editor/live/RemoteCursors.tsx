import type { RemoteCursor } from '../../live/people';

/** Peers' pointers over the canvas box, in its screen pixels at the current zoom. */
export function RemoteCursors({ cursors, zoom }: { cursors: readonly RemoteCursor[]; zoom: number }) {
  if (cursors.length === 0) return null;
  return (
    <div aria-hidden className="pointer-events-none absolute inset-0 overflow-hidden">
      {cursors.map((c) => (
        <div key={c.userId} data-testid="remote-cursor" className="absolute left-0 top-0" style={{ transform: `translate(${c.x * zoom}px, ${c.y * zoom}px)` }}>
          <svg width="16" height="20" viewBox="0 0 16 20" className="drop-shadow">
            <path d="M1 1 L1 16 L5 12 L8 19 L11 18 L8 11 L14 11 Z" fill={c.color} stroke="white" strokeWidth="1.2" strokeLinejoin="round" />
          </svg>
          <span className="absolute left-3 top-4 whitespace-nowrap rounded px-1.5 py-0.5 text-[11px] font-medium text-white" style={{ backgroundColor: c.color }}>
            {c.displayName}
          </span>
        </div>
      ))}
    </div>
  );
}

import type { PointerEvent } from 'react';
import { startResizeDragging, type ResizeDirection } from './windowActions';

// Invisible strips over the frameless window's border. The top-right corner
// is left to the window buttons.
const zones: ReadonlyArray<{ direction: ResizeDirection; className: string }> = [
  { direction: 'North', className: 'top-0 left-3 right-32 h-1.5 cursor-n-resize' },
  { direction: 'South', className: 'bottom-0 left-2 right-2 h-1.5 cursor-s-resize' },
  { direction: 'East', className: 'right-0 top-8 bottom-2 w-1.5 cursor-e-resize' },
  { direction: 'West', className: 'left-0 top-8 bottom-2 w-1.5 cursor-w-resize' },
  { direction: 'NorthWest', className: 'top-0 left-0 size-2.5 cursor-nw-resize' },
  { direction: 'SouthEast', className: 'bottom-0 right-0 size-2.5 cursor-se-resize' },
  { direction: 'SouthWest', className: 'bottom-0 left-0 size-2.5 cursor-sw-resize' },
];

export function ResizeZones() {
  return (
    <>
      {zones.map(({ direction, className }) => (
        <div
          key={direction}
          data-resize-direction={direction}
          aria-hidden="true"
          className={`fixed z-[10001] ${className}`}
          onPointerDown={(event: PointerEvent) => {
            if (event.button !== 0) return;
            event.preventDefault();
            event.stopPropagation();
            void startResizeDragging(direction);
          }}
        />
      ))}
    </>
  );
}

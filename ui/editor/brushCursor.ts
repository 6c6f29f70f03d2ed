// The brush outline under the pointer: a drawn system cursor while it is
// small enough for one, a following circle element above that.

export const SYSTEM_CURSOR_MAX_PX = 128;

export type BrushCursor = { kind: 'system'; css: string } | { kind: 'follow'; diameter: number };

export function brushCursor(size: number, zoom: number): BrushCursor {
  const d = Math.max(4, size * zoom);
  if (d + 8 > SYSTEM_CURSOR_MAX_PX) return { kind: 'follow', diameter: d };
  const side = Math.ceil(d + 8);
  const c = side / 2;
  const r = d / 2;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}">` +
    `<circle cx="${c}" cy="${c}" r="${r}" fill="none" stroke="white" stroke-width="2.5"/>` +
    `<circle cx="${c}" cy="${c}" r="${r}" fill="none" stroke="black" stroke-width="1.5"/></svg>`;
  const hot = Math.round(c);
  return { kind: 'system', css: `url("data:image/svg+xml,${encodeURIComponent(svg)}") ${hot} ${hot}, crosshair` };
}

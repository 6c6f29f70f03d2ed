// Zoom arithmetic of the canvas viewport. The canvas box is centred along any
// axis where it is smaller than the viewport; elsewhere the viewport scrolls.

export const ZOOM_MIN = 0.05;
export const ZOOM_MAX = 4;
const WHEEL_STEP = 1.1;
/** Room kept free around a fitted canvas, on each side, so its edges and shadow show. */
export const FIT_PADDING = 16;
/** One zoom-in or zoom-out key press. */
export const KEY_STEP = 1.25;

export function roundZoom(zoom: number): number {
  return Math.round(zoom * 10000) / 10000;
}

export function clampZoom(zoom: number): number {
  return roundZoom(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom)));
}

/**
 * The zoom that shows the whole canvas in the viewport's visible area (inside
 * the rails, panels and header, whatever their size); a canvas smaller than
 * that area is never enlarged.
 */
export function fitZoom(viewW: number, viewH: number, canvasW: number, canvasH: number): number {
  const zoom = Math.min((viewW - 2 * FIT_PADDING) / canvasW, (viewH - 2 * FIT_PADDING) / canvasH, 1);
  // Rounding to 4 decimals must not round up past the room there is.
  return clampZoom(Math.floor(zoom * 10000) / 10000);
}

/** The zoom after a zoom-in or zoom-out key. */
export function keyZoom(zoom: number, direction: 'in' | 'out'): number {
  return clampZoom(direction === 'in' ? zoom * KEY_STEP : zoom / KEY_STEP);
}

export function wheelZoom(zoom: number, deltaY: number): number {
  if (deltaY === 0) return zoom;
  return clampZoom(deltaY < 0 ? zoom * WHEEL_STEP : zoom / WHEEL_STEP);
}

export function zoomFromSlider(value: number): number {
  return clampZoom(ZOOM_MIN + (value / 100) * (ZOOM_MAX - ZOOM_MIN));
}

export function sliderFromZoom(zoom: number): number {
  return Math.round(((zoom - ZOOM_MIN) / (ZOOM_MAX - ZOOM_MIN)) * 100);
}

export interface ViewportGeometry {
  viewW: number;
  viewH: number;
  canvasW: number;
  canvasH: number;
}

export interface Scroll {
  left: number;
  top: number;
}

/** Where the canvas box starts inside the scrolled content along one axis. */
export function canvasOffset(view: number, canvas: number, zoom: number): number {
  return Math.max(0, (view - canvas * zoom) / 2);
}

function axisScroll(view: number, canvas: number, from: number, to: number, scroll: number, anchor: number): number {
  const doc = (scroll + anchor - canvasOffset(view, canvas, from)) / from;
  const next = doc * to + canvasOffset(view, canvas, to) - anchor;
  const range = Math.max(0, canvas * to - view);
  return Math.min(range, Math.max(0, next));
}

/** The scroll offsets that keep the document point under `anchor` still. */
export function zoomAbout(
  geometry: ViewportGeometry,
  from: number,
  to: number,
  scroll: Scroll,
  anchor: { x: number; y: number } = { x: geometry.viewW / 2, y: geometry.viewH / 2 },
): Scroll {
  return {
    left: axisScroll(geometry.viewW, geometry.canvasW, from, to, scroll.left, anchor.x),
    top: axisScroll(geometry.viewH, geometry.canvasH, from, to, scroll.top, anchor.y),
  };
}

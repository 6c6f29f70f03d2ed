// Pointer pressure for strokes. Pens report 0 for some samples mid-stroke;
// those reuse the previous pressure so the line never pinches to nothing.
import { normalizePenPressure, strokeInputPoint } from '../engine/pointerInput';

export { normalizePenPressure };

export interface PointerSample {
  clientX: number;
  clientY: number;
  pressure: number;
  timeStamp: number;
}

export interface StrokeInputPoint {
  x: number;
  y: number;
  pressure: number;
  time: number;
}

/**
 * Every coalesced sample of a move becomes a point; the first falls back to
 * the larger of the stroke's last pressure and the event's own reading.
 */
export function strokePointsFrom(
  event: PointerSample & { pointerType: string },
  samples: readonly PointerSample[],
  lastPressure: number,
  toDocument: (clientX: number, clientY: number) => { x: number; y: number },
): StrokeInputPoint[] {
  const own = normalizePenPressure(event.pointerType, event.pressure, lastPressure);
  let fallback = Math.max(lastPressure, own);
  const list = samples.length > 0 ? samples : [event];
  return list.map((sample) => {
    const pressure = normalizePenPressure(event.pointerType, sample.pressure, fallback);
    fallback = pressure;
    const { x, y } = toDocument(sample.clientX, sample.clientY);
    return strokeInputPoint({ x, y, pressure, time: sample.timeStamp });
  });
}

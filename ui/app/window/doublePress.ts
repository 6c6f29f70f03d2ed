// Pointer events do not carry a click count everywhere (Chromium reports 0
// in pointerdown's detail), so the title bar counts presses itself.

export interface Press {
  x: number;
  y: number;
  time: number;
}

export const DOUBLE_PRESS_MS = 500;
export const DOUBLE_PRESS_SLOP_PX = 4;

/** Returns a function that says whether each press is the second of a double press. */
export function doublePressDetector(): (press: Press) => boolean {
  let previous: Press | null = null;
  return (press) => {
    const isSecond =
      previous !== null &&
      press.time - previous.time <= DOUBLE_PRESS_MS &&
      Math.abs(press.x - previous.x) <= DOUBLE_PRESS_SLOP_PX &&
      Math.abs(press.y - previous.y) <= DOUBLE_PRESS_SLOP_PX;
    // A third quick press starts a new pair rather than toggling again.
    previous = isSecond ? null : press;
    return isSecond;
  };
}

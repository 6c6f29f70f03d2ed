// Text colours are stored as CSS text: the editor writes rgb(R,G,B) with no
// spaces, older documents may hold #rrggbb. The colour field speaks #rrggbb.
import { hexToRgb, isHexColour, rgbToHex } from '../colour';

export function cssRgbOf(hex: string): string {
  return `rgb(${hexToRgb(hex).join(',')})`;
}

/** The #rrggbb a stored colour shows as; black when it is neither form. */
export function hexOfCss(css: string): string {
  const text = css.trim();
  if (isHexColour(text)) return text.toLowerCase();
  const m = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*(?:,[^)]*)?\)$/i.exec(text);
  return m ? rgbToHex([Number(m[1]), Number(m[2]), Number(m[3])]) : '#000000';
}

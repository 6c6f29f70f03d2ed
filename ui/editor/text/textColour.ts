// Text colours are stored as CSS text: the editor writes rgb(R,G,B) with no
// spaces (`rgbCss`), older documents may hold #rrggbb. The colour field speaks #rrggbb.
import { isHexColour, rgbToHex } from '../colour';

/** The #rrggbb a stored colour shows as; black when it is neither form. */
export function hexOfCss(css: string): string {
  const text = css.trim();
  if (isHexColour(text)) return text.toLowerCase();
  const m = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*(?:,[^)]*)?\)$/i.exec(text);
  return m ? rgbToHex([Number(m[1]), Number(m[2]), Number(m[3])]) : '#000000';
}

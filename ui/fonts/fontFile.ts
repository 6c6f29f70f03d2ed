// A font file is outside input: its name and size are checked first, then the
// browser's own font parser must accept it before it is stored or offered.

export const FONT_MAX_BYTES = 8388608;
export const FONT_LIMIT_TEXT = '8 MB';
export const FONT_ACCEPT = '.ttf,.otf,.woff,.woff2';

const ACCEPTED = /\.(ttf|otf|woff2?)$/i;

export function fontFileError(file: { name: string; size: number }): string | null {
  if (!ACCEPTED.test(file.name)) return 'Font must be a .ttf, .otf, .woff, or .woff2 file.';
  if (file.size > FONT_MAX_BYTES) return `Font must be ${FONT_LIMIT_TEXT} or smaller.`;
  return null;
}

/** "my-cool_font.woff2" → "my cool font"; a bare ".ttf" → "Custom Font". */
export function fontNameFromFile(fileName: string): string {
  const base = fileName.replace(/\.[^.]*$/, '').replace(/[-_]+/g, ' ').trim();
  return base === '' ? 'Custom Font' : base;
}

export const NOT_A_FONT = 'This file is not a font that can be used.';

/** Resolves when the browser's font parser accepts the bytes, else rejects with NOT_A_FONT. */
export async function checkFontBytes(bytes: ArrayBuffer, make: (family: string, data: ArrayBuffer) => FontFace = (f, d) => new FontFace(f, d)): Promise<void> {
  try {
    const face = make(`pennymoth-check-${crypto.randomUUID()}`, bytes);
    await face.load();
    if (face.status !== 'loaded') throw new Error(NOT_A_FONT);
  } catch {
    throw new Error(NOT_A_FONT);
  }
}

// How text layers find user fonts. A font is addressed only by its family
// name, so a face registered by anyone at run time (the editor, a live
// session's host fonts, a preview) through `document.fonts` is found here.

export interface FontSource {
  id: string;
  fileUrl: string;
}

/** The face set fonts are registered in; `document.fonts` in the page. */
export interface FaceSet {
  add(face: FontFace): unknown;
  forEach(callback: (face: FontFace) => void): void;
}

export type MakeFace = (family: string, source: string, descriptors: FontFaceDescriptors) => FontFace;

const defaultMake: MakeFace = (family, source, descriptors) => new FontFace(family, source, descriptors);

export const FALLBACK_FAMILY = 'sans-serif';

export function userFontFamily(userFontId: string): string {
  return `pennymoth-font-${userFontId.replace(/-/g, '')}`;
}

function unquoted(family: string): string {
  return family.replace(/^["']|["']$/g, '');
}

/** The registered face of a user font, if any part of the page has registered it. */
export function findUserFontFace(userFontId: string, faces: FaceSet = document.fonts): FontFace | null {
  const family = userFontFamily(userFontId);
  let found: FontFace | null = null;
  faces.forEach((face) => {
    if (!found && unquoted(face.family) === family) found = face;
  });
  return found;
}

/**
 * The CSS font-family for a text: the user font's family with the generic
 * fallback while it is registered and not known broken, the fallback alone
 * otherwise.
 */
export function textFontFamily(userFontId: string | null | undefined, faces: FaceSet = document.fonts): string {
  if (!userFontId) return FALLBACK_FAMILY;
  const face = findUserFontFace(userFontId, faces);
  if (!face || face.status === 'error') return FALLBACK_FAMILY;
  return `"${userFontFamily(userFontId)}", ${FALLBACK_FAMILY}`;
}

/**
 * Registers each font not registered yet and loads it; resolves once every
 * load has settled (a font that fails stays in the fallback). Returns the
 * ids that are usable.
 */
export async function installUserFonts(fonts: readonly FontSource[], faces: FaceSet = document.fonts, make: MakeFace = defaultMake): Promise<string[]> {
  const loads = fonts.map(async (font) => {
    let face = findUserFontFace(font.id, faces);
    if (!face) {
      // Only inline fonts: a text layer must never make the page fetch from elsewhere.
      if (!/^data:/i.test(font.fileUrl)) return null;
      face = make(userFontFamily(font.id), `url("${font.fileUrl.replace(/["\\\n]/g, '')}")`, { display: 'swap' });
      faces.add(face);
    }
    try {
      await face.load();
      return font.id;
    } catch {
      return null;
    }
  });
  return (await Promise.all(loads)).filter((id): id is string => id !== null);
}

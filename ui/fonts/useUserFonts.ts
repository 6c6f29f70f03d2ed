// The signed-in user's fonts for any screen that offers them, kept current across screens.
import { useEffect, useRef, useState } from 'react';
import { installUserFonts } from './fontLookup';
import { listUserFonts } from './fontLibrary';
import { USER_FONTS_UPDATED, type UserFont } from './fontRecords';

/** The user's fonts; reloads whenever any screen changes them. Null until the first load. */
export function useUserFonts(enabled = true): UserFont[] | null {
  const [fonts, setFonts] = useState<UserFont[] | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    // Answers can arrive out of order when changes come quickly: only the latest counts.
    let asked = 0;
    const reload = () => {
      const mine = ++asked;
      void listUserFonts().then((list) => {
        if (live && mine === asked) setFonts(list);
      });
    };
    reload();
    window.addEventListener(USER_FONTS_UPDATED, reload);
    return () => {
      live = false;
      window.removeEventListener(USER_FONTS_UPDATED, reload);
    };
  }, [enabled]);
  return fonts;
}

/**
 * Registers fonts with the page as the list arrives and changes, and asks the engine to
 * draw its custom-font texts again once they have loaded: text drawn before its font
 * arrived was drawn in the fallback.
 */
export function useInstalledFonts(engine: () => { rerasterizeCustomFontText(): void } | null, fonts: readonly UserFont[] | null): void {
  const engineRef = useRef(engine);
  useEffect(() => {
    engineRef.current = engine;
  }, [engine]);
  useEffect(() => {
    if (!fonts || fonts.length === 0) return;
    let live = true;
    const sources = fonts.flatMap((f) => (f.fileUrl ? [{ id: f.id, fileUrl: f.fileUrl }] : []));
    void installUserFonts(sources).then((usable) => {
      if (!live || usable.length === 0) return;
      try {
        engineRef.current()?.rerasterizeCustomFontText();
      } catch {
        // An engine that has stopped has nothing left to draw.
      }
    });
    return () => {
      live = false;
    };
  }, [fonts]);
}

/** The user's own fonts, installed as above. Returns them for the text tool's list. */
export function useInstalledUserFonts(engine: () => { rerasterizeCustomFontText(): void } | null, enabled = true): UserFont[] | null {
  const fonts = useUserFonts(enabled);
  useInstalledFonts(engine, fonts);
  return fonts;
}

import { useEffect, useState } from 'react';
import { USER_BRUSHES_UPDATED, type UserBrush } from './brushRecords';

/**
 * The library brushes the editor offers beside its built-in pen and pencil: the user's
 * own and those added from the community, with their stamp pictures, reloaded whenever
 * any screen changes them.
 */
export function useOfferedBrushes(enabled = true): UserBrush[] {
  const [brushes, setBrushes] = useState<UserBrush[]>([]);
  useEffect(() => {
    if (!enabled) return;
    let latest = 0;
    const load = () => {
      // Only the newest load may land: an older, slower answer must not win.
      const ticket = ++latest;
      // Loaded on use, so that the editor's pure helpers that share a module with this
      // hook do not bring the backend client along.
      void import('./userBrushes')
        .then(({ listUserBrushes }) => listUserBrushes(true))
        .then((list) => {
          if (ticket === latest) setBrushes(list);
        });
    };
    load();
    window.addEventListener(USER_BRUSHES_UPDATED, load);
    return () => {
      latest = -1;
      window.removeEventListener(USER_BRUSHES_UPDATED, load);
    };
  }, [enabled]);
  return brushes;
}

import { useEffect, useState } from 'react';
import { listUserBrushes, USER_BRUSHES_UPDATED, type UserBrush } from './userBrushes';

/**
 * The library brushes the editor offers beside its built-in pen and pencil: the user's
 * own and those added from the community, with their stamp pictures, reloaded whenever
 * any screen changes them.
 */
export function useOfferedBrushes(): UserBrush[] {
  const [brushes, setBrushes] = useState<UserBrush[]>([]);
  useEffect(() => {
    let latest = 0;
    const load = () => {
      // Only the newest load may land: an older, slower answer must not win.
      const ticket = ++latest;
      void listUserBrushes(true).then((list) => {
        if (ticket === latest) setBrushes(list);
      });
    };
    load();
    window.addEventListener(USER_BRUSHES_UPDATED, load);
    return () => {
      latest = -1;
      window.removeEventListener(USER_BRUSHES_UPDATED, load);
    };
  }, []);
  return brushes;
}

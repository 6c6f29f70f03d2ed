import { useEffect, useState } from 'react';
import { HostEvent, listen } from '../../services/bridge';
import { readWindowFlags, type WindowFlags } from './windowActions';

/** The window's maximised and full-screen state, re-read after every resize. */
export function useWindowFlags(): WindowFlags {
  const [flags, setFlags] = useState<WindowFlags>({ maximized: false, fullscreen: false });

  useEffect(() => {
    let alive = true;
    // Reads can overlap during a drag-resize; only the newest answer counts.
    let generation = 0;
    const refresh = () => {
      const mine = ++generation;
      void readWindowFlags().then((next) => {
        if (!alive || mine !== generation) return;
        setFlags((prev) => (prev.maximized === next.maximized && prev.fullscreen === next.fullscreen ? prev : next));
      });
    };
    refresh();
    const unlisten = listen(HostEvent.windowResized, refresh);
    window.addEventListener('resize', refresh);
    return () => {
      alive = false;
      unlisten();
      window.removeEventListener('resize', refresh);
    };
  }, []);

  return flags;
}

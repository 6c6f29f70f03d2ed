import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { clampZoom, fitZoom, zoomAbout, type Scroll } from './zoom';

export interface ViewportZoom {
  zoom: number;
  locked: boolean;
  setLocked: (locked: boolean) => void;
  /** Zooms about `anchor` (viewport coordinates), or the viewport centre. */
  zoomTo: (zoom: number, anchor?: { x: number; y: number }) => void;
}

export function useViewportZoom(viewport: RefObject<HTMLElement | null>, canvasW: number, canvasH: number): ViewportZoom {
  const [zoom, setZoom] = useState(() => fitZoom(window.innerWidth, window.innerHeight, canvasW, canvasH));
  const [locked, setLockedState] = useState(false);
  const current = useRef({ zoom, locked });
  const pendingScroll = useRef<Scroll | null>(null);

  const zoomTo = (target: number, anchor?: { x: number; y: number }) => {
    const el = viewport.current;
    const from = current.current.zoom;
    const to = clampZoom(target);
    if (current.current.locked || !el || to === from) return;
    pendingScroll.current = zoomAbout(
      { viewW: el.clientWidth, viewH: el.clientHeight, canvasW, canvasH },
      from,
      to,
      { left: el.scrollLeft, top: el.scrollTop },
      anchor,
    );
    current.current.zoom = to;
    setZoom(to);
  };

  const setLocked = useCallback((value: boolean) => {
    current.current.locked = value;
    setLockedState(value);
  }, []);

  // The content only has its new size after layout; scroll then.
  useLayoutEffect(() => {
    const el = viewport.current;
    const scroll = pendingScroll.current;
    if (!el || !scroll) return;
    pendingScroll.current = null;
    el.scrollTo({ left: scroll.left, top: scroll.top });
  }, [zoom, viewport]);

  useEffect(() => {
    const refit = () => {
      if (current.current.locked) return;
      const next = fitZoom(window.innerWidth, window.innerHeight, canvasW, canvasH);
      current.current.zoom = next;
      setZoom(next);
    };
    window.addEventListener('resize', refit);
    return () => window.removeEventListener('resize', refit);
  }, [canvasW, canvasH]);

  return { zoom, locked, setLocked, zoomTo };
}

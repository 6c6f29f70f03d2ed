import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { clampZoom, fitZoom, keyZoom, zoomAbout, type Scroll } from './zoom';

export interface ViewportZoom {
  zoom: number;
  locked: boolean;
  setLocked: (locked: boolean) => void;
  /** Zooms about `anchor` (viewport coordinates), or the viewport centre. */
  zoomTo: (zoom: number, anchor?: { x: number; y: number }) => void;
  /** The zoom keys: fit the visible area, 100 %, one step in or out. */
  zoomKey: (to: 'fit' | 'actual' | 'in' | 'out') => void;
}

export function useViewportZoom(viewport: RefObject<HTMLElement | null>, canvasW: number, canvasH: number): ViewportZoom {
  // A first guess from the window; the viewport's own size replaces it before the first paint.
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

  // Fit whenever the visible area changes size: at open, when the panels
  // beside it appear, and when the window is resized.
  const seen = useRef({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const refit = () => {
      const w = el.clientWidth;
      const h = el.clientHeight;
      if (w === 0 || h === 0 || (w === seen.current.w && h === seen.current.h)) return;
      seen.current = { w, h };
      if (current.current.locked) return;
      const next = fitZoom(w, h, canvasW, canvasH);
      current.current.zoom = next;
      setZoom(next);
    };
    refit();
    const observer = new ResizeObserver(refit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [viewport, canvasW, canvasH]);

  const zoomKey = (to: 'fit' | 'actual' | 'in' | 'out') => {
    const el = viewport.current;
    if (!el) return;
    const from = current.current.zoom;
    if (to === 'fit') zoomTo(fitZoom(el.clientWidth, el.clientHeight, canvasW, canvasH));
    else if (to === 'actual') zoomTo(1);
    else zoomTo(keyZoom(from, to));
  };

  return { zoom, locked, setLocked, zoomTo, zoomKey };
}

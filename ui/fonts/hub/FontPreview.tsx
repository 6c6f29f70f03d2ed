// A line of text set in the font itself. In long lists the face is declared only when the
// item nears the screen: every face holds its whole file, and a list may hold hundreds.
import { useEffect, useId, useRef, useState } from 'react';

// Only files the page holds itself: a preview must never make the page fetch from elsewhere.
const LOCAL_FILE = /^(data:|blob:)/i;

export function FontPreview({
  name,
  fileUrl,
  lazy = true,
  onNear,
  className,
}: {
  name: string;
  fileUrl: string | null;
  /** Declare the face only within 300 px of the visible area. */
  lazy?: boolean;
  /** Called once when the item first comes near, so the owner can fetch the file. */
  onNear?: () => void;
  className?: string;
}) {
  const family = `font-preview-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(!lazy);
  const [loaded, setLoaded] = useState<string | null>(null);
  const ready = near && loaded === fileUrl;
  const initial = name.trim() || 'Font';
  const [text, setText] = useState(initial);
  const [shownFor, setShownFor] = useState({ initial, fileUrl });
  // A new name or file starts the line over.
  if (shownFor.initial !== initial || shownFor.fileUrl !== fileUrl) {
    setShownFor({ initial, fileUrl });
    setText(initial);
  }

  useEffect(() => {
    const node = box.current;
    if (near || !node) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: '300px' });
    observer.observe(node);
    return () => observer.disconnect();
  }, [near]);

  // The owner ignores repeated calls, so a new callback each render is harmless.
  useEffect(() => {
    if (near) onNear?.();
  }, [near, onNear]);

  useEffect(() => {
    if (!near || !fileUrl || !LOCAL_FILE.test(fileUrl)) return;
    const face = new FontFace(family, `url("${fileUrl.replace(/["\\\n]/g, '')}")`, { display: 'swap' });
    document.fonts.add(face);
    let live = true;
    face.load().then(
      () => live && setLoaded(fileUrl),
      () => undefined,
    );
    return () => {
      live = false;
      document.fonts.delete(face);
    };
  }, [near, fileUrl, family]);

  return (
    <div ref={box} className={`flex min-w-0 items-center gap-2 ${className ?? ''}`}>
      {near ? (
        <input
          type="text"
          aria-label={`Preview ${name} font`}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && e.preventDefault()}
          style={{ fontFamily: `"${family}", sans-serif` }}
          data-font-ready={ready || undefined}
          className="min-w-0 flex-1 truncate rounded-md border border-transparent bg-transparent px-1 text-2xl hover:border-neutral-200 focus:border-neutral-300 focus:outline-none"
        />
      ) : (
        <span className="min-w-0 flex-1 truncate px-1 text-2xl text-neutral-400">{initial}</span>
      )}
      {near && text !== initial && (
        <button type="button" onClick={() => setText(initial)} className="shrink-0 text-xs text-neutral-500 underline">
          Reset to font name
        </button>
      )}
    </div>
  );
}

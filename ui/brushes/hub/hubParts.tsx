// Small pieces the Brush Hub's tabs share: avatars, author names, counts and previews.
import { useEffect, useRef, useState } from 'react';
import { renderBrushPreview } from '../../engine/brushPreview';
import { formatCount, initialsOf, isOfficialName } from '../brushRecords';

export const buttonClass =
  'rounded-lg border border-neutral-200 px-2.5 py-1 text-xs font-medium hover:bg-neutral-100 disabled:cursor-default disabled:opacity-50';

export function Avatar({ url, name }: { url: string | null; name: string }) {
  return url ? (
    <img src={url} alt="" className="size-6 shrink-0 rounded-full object-cover" referrerPolicy="no-referrer" />
  ) : (
    <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-neutral-200 text-[10px] font-semibold">
      {initialsOf(name)}
    </span>
  );
}

/** An author's name; the official account's carries its star. */
export function AuthorName({ name, className }: { name: string; className?: string }) {
  return (
    <span className={`inline-flex min-w-0 items-center gap-1 ${className ?? ''}`}>
      <span className="truncate">{name}</span>
      {isOfficialName(name) && (
        <i className="fi fi-rr-star text-[10px] text-amber-500" role="img" aria-label="Official Pennymoth account" />
      )}
    </span>
  );
}

export function Counts({ hearts, downloads }: { hearts: number; downloads: number }) {
  return (
    <span className="inline-flex items-center gap-3 text-xs text-neutral-500">
      <span className="inline-flex items-center gap-1" aria-label={`${hearts} likes`}>
        <i className="fi fi-rr-heart" aria-hidden /> {formatCount(hearts)}
      </span>
      <span className="inline-flex items-center gap-1" aria-label={`${downloads} downloads`}>
        <i className="fi fi-rr-download" aria-hidden /> {formatCount(downloads)}
      </span>
    </span>
  );
}

/**
 * A brush's preview: the stored picture, else the sample stroke drawn by the core once
 * the preview is on screen (a long list would otherwise draw every brush up front).
 */
export function BrushPreview({
  picture,
  settings,
  className,
}: {
  picture: string | null;
  settings: Record<string, unknown>;
  className?: string;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (picture || !canvas) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setVisible(true);
    });
    observer.observe(canvas);
    return () => observer.disconnect();
  }, [picture]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (picture || !visible || !canvas) return;
    void renderBrushPreview(canvas, settings);
  }, [picture, visible, settings]);

  return picture ? (
    <img src={picture} alt="" className={`bg-neutral-50 object-cover ${className ?? ''}`} />
  ) : (
    <canvas ref={canvasRef} className={`bg-neutral-50 object-cover ${className ?? ''}`} />
  );
}

export function Banner({ text, onClose }: { text: string; onClose?: () => void }) {
  return (
    <p role="alert" className="mb-3 flex items-center gap-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
      <span className="flex-1">{text}</span>
      {onClose && (
        <button type="button" onClick={onClose} className="text-xs underline">
          Dismiss
        </button>
      )}
    </p>
  );
}

export function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div className="rounded-xl border border-dashed border-neutral-300 px-4 py-8 text-center">
      <p className="font-medium">{title}</p>
      <p className="mt-1 text-sm text-neutral-500">{text}</p>
    </div>
  );
}

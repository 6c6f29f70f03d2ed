import { useEffect, useRef } from 'react';
import type { UserBrush } from '../brushes/brushRecords';
import { renderBrushPreview } from '../engine/brushPreview';
import { decodeDataUrl } from '../engine/pictures';

/** A brush's preview strip: its stored picture, else one drawn by the brush renderer. */
export function BrushStrip({ brush }: { brush: UserBrush }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stored = brush.previewDataUrl;

  useEffect(() => {
    if (stored) return;
    let live = true;
    void (async () => {
      const tip = brush.settings.tipShape === 'image' ? await decodeDataUrl(brush.imageTextureDataUrl) : null;
      const canvas = canvasRef.current;
      if (live && canvas) await renderBrushPreview(canvas, brush.settings, tip);
    })();
    return () => {
      live = false;
    };
  }, [stored, brush.settings, brush.imageTextureDataUrl]);

  return stored ? (
    <img src={stored} alt="" className="h-6 w-full rounded bg-neutral-50 object-cover" />
  ) : (
    <canvas ref={canvasRef} className="h-auto max-h-12 w-full rounded bg-neutral-50" data-testid="brush-preview" />
  );
}

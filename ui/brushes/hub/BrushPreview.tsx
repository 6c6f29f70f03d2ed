import { useEffect, useRef, useState } from 'react';
import { renderBrushPreview } from '../../engine/brushPreview';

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

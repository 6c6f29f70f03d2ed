// "Test it out": a white canvas drawn with the brush being edited, at a size, opacity
// and colour that are never saved. The core draws; this forwards the pointer and shows
// the result once a frame.
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { Dialog } from '../../components/Dialog';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/Popover';
import { Slider } from '../../components/Slider';
import { ColourPicker } from '../../editor/ColourPicker';
import type { Studio, TestStrokeUse } from './studio';

interface Props {
  studio: Studio | null;
  definition: Record<string, unknown>;
  use: TestStrokeUse;
  onUse: (use: TestStrokeUse) => void;
  /** Changes whenever the canvas must start over (a brush loaded, grain mode or photo changed). */
  resetKey: string;
}

export function TestCanvas({ studio, definition, use, onUse, resetKey }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const frame = useRef(0);
  const drawing = useRef(false);
  const [confirmClear, setConfirmClear] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);

  const show = (whole = false) => {
    const canvas = canvasRef.current;
    if (studio && canvas) studio.showCanvas(canvas, whole);
  };

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!studio || !canvas) return;
    const fit = () => {
      const ratio = Math.min(window.devicePixelRatio || 1, 1.5);
      if (studio.resizeCanvas(canvas.clientWidth * ratio, canvas.clientHeight * ratio)) show(true);
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(canvas);
    return () => observer.disconnect();
    // `show` reads refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studio]);

  useEffect(() => {
    if (!studio) return;
    studio.clearCanvas();
    show(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studio, resetKey]);

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  // A settings change shows on the last stroke at once; its time is kept for the bench.
  const [restyled, setRestyled] = useState<{ ms: number; count: number } | null>(null);
  useEffect(() => {
    if (!studio || drawing.current) return;
    const started = performance.now();
    if (!studio.restyleStroke(definition, use)) return;
    show();
    const ms = performance.now() - started;
    // Kept outside React's render: the figure is read by the bench only.
    requestAnimationFrame(() => setRestyled((r) => ({ ms, count: (r?.count ?? 0) + 1 })));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [studio, definition, use]);

  const position = (e: { clientX: number; clientY: number }) => {
    const canvas = canvasRef.current as HTMLCanvasElement;
    const box = canvas.getBoundingClientRect();
    return { x: ((e.clientX - box.left) / box.width) * canvas.width, y: ((e.clientY - box.top) / box.height) * canvas.height };
  };
  const add = (e: globalThis.PointerEvent) => {
    const { x, y } = position(e);
    const tilt = Math.min(1, Math.hypot(e.tiltX || 0, e.tiltY || 0) / 60);
    studio?.addPoint(x, y, e.pressure, e.timeStamp || performance.now(), tilt);
  };

  const onPointerDown = (e: PointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0 || !studio) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    if (!studio.beginStroke(definition, use, e.pointerType)) return;
    drawing.current = true;
    add(e.nativeEvent);
    frame.current = requestAnimationFrame(drawFrame);
  };
  const drawFrame = () => {
    frame.current = 0;
    studio?.drawFrame();
    show();
  };
  const onPointerMove = (e: PointerEvent<HTMLCanvasElement>) => {
    if (!drawing.current) return;
    const samples = e.nativeEvent.getCoalescedEvents?.() ?? [];
    for (const sample of samples.length ? samples : [e.nativeEvent]) add(sample);
    if (!frame.current) frame.current = requestAnimationFrame(drawFrame);
  };
  const finish = () => {
    if (!drawing.current) return;
    drawing.current = false;
    cancelAnimationFrame(frame.current);
    frame.current = 0;
    studio?.endStroke();
    show();
  };

  return (
    <section className="flex flex-col gap-2" aria-label="Test it out">
      <div className="flex items-center justify-between">
        <div>
          <h3 className="text-sm font-semibold">Test it out</h3>
          <p className="text-xs text-neutral-500">Size, color, and opacity are preview-only — not saved with the brush.</p>
        </div>
        <button type="button" aria-label="Clear canvas" title="Clear canvas" onClick={() => setConfirmClear(true)} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
          <i className="fi fi-rr-trash" aria-hidden />
        </button>
      </div>
      <div className="flex h-64 gap-3">
        <div className="flex w-14 shrink-0 flex-col items-center gap-2 rounded-xl bg-neutral-100 py-2 text-xs">
          <span>Size</span>
          <Slider label="Size" vertical value={use.size} min={1} max={80} onValue={(v) => onUse({ ...use, size: v })} className="h-20" />
          <span>Opac</span>
          <Slider label="Opac" vertical value={use.opacity} min={1} max={100} onValue={(v) => onUse({ ...use, opacity: v })} className="h-20" />
          <Popover open={pickerOpen} onOpenChange={setPickerOpen}>
            <PopoverTrigger asChild>
              <button type="button" aria-label="Stroke color" className="size-6 rounded-full ring-2 ring-white" style={{ background: use.color }} />
            </PopoverTrigger>
            <PopoverContent side="right" collisionPadding={12} className="w-[208px]">
              <ColourPicker colour={use.color} onChange={(hex) => onUse({ ...use, color: hex })} onClose={() => setPickerOpen(false)} />
            </PopoverContent>
          </Popover>
        </div>
        <canvas
          ref={canvasRef}
          data-testid="creator-test-canvas"
          data-restyle-ms={restyled?.ms ?? ''}
          data-restyle-count={restyled?.count ?? 0}
          className="min-w-0 flex-1 touch-none rounded-xl border border-neutral-200 bg-white"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={finish}
          onPointerCancel={finish}
          onPointerLeave={(e) => {
            if (!e.currentTarget.hasPointerCapture(e.pointerId)) finish();
          }}
        />
      </div>
      {confirmClear && (
        <Dialog label="Clear canvas?" onDismiss={() => setConfirmClear(false)} className="w-80">
          <h2 className="text-base font-semibold">Clear canvas?</h2>
          <p className="mt-1 text-sm text-neutral-500">Start fresh on the test canvas.</p>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" onClick={() => setConfirmClear(false)} className="rounded-lg px-3 py-1.5 text-sm hover:bg-neutral-100">
              Cancel
            </button>
            <button
              type="button"
              onClick={() => {
                studio?.clearCanvas();
                show();
                setConfirmClear(false);
              }}
              className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white"
            >
              Clear
            </button>
          </div>
        </Dialog>
      )}
    </section>
  );
}

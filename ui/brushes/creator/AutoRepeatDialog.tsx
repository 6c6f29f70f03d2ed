// Tuning a grain photo's seamless tile: a pannable, zoomable tiling preview beside the
// tile settings. The editor remakes the tile on every change; this only shows it.
import { useEffect, useRef, useState, type PointerEvent, type WheelEvent } from 'react';
import { Slider } from '../../components/Slider';
import type { DecodedPicture } from '../../engine/pictures';
import { drawTiledTexture, pictureCanvas } from '../pictures/stampImages';

interface Props {
  fileName: string | null;
  texture: DecodedPicture | null;
  processing: boolean;
  definition: Record<string, unknown>;
  onChange: (fields: Record<string, unknown>) => void;
  onClose: () => void;
}

const clampZoom = (z: number) => Math.min(4, Math.max(0.25, z));

function num(definition: Record<string, unknown>, field: string, fallback: number): number {
  const v = Number(definition[field]);
  return Number.isFinite(v) ? v : fallback;
}

export function hardnessWord(value: number): string {
  return value < 34 ? 'Soft' : value > 66 ? 'Hard' : 'Medium';
}

export function AutoRepeatDialog({ fileName, texture, processing, definition, onChange, onClose }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number } | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });

  useEffect(() => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = previous;
    };
  }, []);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const observer = new ResizeObserver(() => setSize({ width: canvas.clientWidth, height: canvas.clientHeight }));
    observer.observe(canvas);
    return () => observer.disconnect();
  }, []);

  const tile = useRef<{ source: DecodedPicture; canvas: OffscreenCanvas } | null>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx || size.width === 0) return;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    canvas.width = Math.round(size.width * ratio);
    canvas.height = Math.round(size.height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (!texture) {
      ctx.clearRect(0, 0, size.width, size.height);
      return;
    }
    if (tile.current?.source !== texture) tile.current = { source: texture, canvas: pictureCanvas(texture) };
    drawTiledTexture(ctx, size.width, size.height, tile.current.canvas, texture.width, texture.height, zoom, pan.x, pan.y, '#fafafa');
  }, [texture, zoom, pan, size]);

  const onPointerDown = (e: PointerEvent<HTMLCanvasElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX - pan.x, y: e.clientY - pan.y };
  };
  const onPointerMove = (e: PointerEvent<HTMLCanvasElement>) => {
    if (drag.current && e.currentTarget.hasPointerCapture(e.pointerId)) setPan({ x: e.clientX - drag.current.x, y: e.clientY - drag.current.y });
  };
  const onWheel = (e: WheelEvent) => setZoom((z) => clampZoom(z * (e.deltaY > 0 ? 0.9 : 1.1)));

  const scale = num(definition, 'grainTileScale', 100);
  const rotate = num(definition, 'grainTileRotate', 0);
  const overlap = num(definition, 'grainTileBorderOverlap', 50);
  const hardness = num(definition, 'grainTileMaskHardness', 50);

  return (
    <div role="dialog" aria-modal="true" aria-label="Auto-repeat" className="fixed inset-0 z-[60] flex flex-col bg-white">
      <header className="flex items-center gap-3 border-b border-neutral-200 px-5 py-3">
        <div className="mr-auto">
          <h2 className="text-base font-semibold">Auto-repeat</h2>
          <p className="text-xs text-neutral-500">{fileName ? `Tiling “${fileName}”` : 'Tune how your photo tiles as grain.'}</p>
        </div>
        <button type="button" onClick={onClose} className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white">
          Done
        </button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col md:flex-row">
        <div className="relative min-h-64 flex-1">
          <canvas
            ref={canvasRef}
            className="size-full cursor-grab touch-none"
            data-testid="auto-repeat-preview"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={() => (drag.current = null)}
            onWheel={onWheel}
          />
          {processing && (
            <p role="status" className="absolute inset-0 grid place-items-center bg-white/70 text-sm text-neutral-600">
              Updating texture…
            </p>
          )}
          <div className="absolute bottom-3 left-3 flex items-center gap-1 rounded-lg bg-white/90 p-1 text-sm shadow">
            <button type="button" aria-label="Zoom out" className="size-7 rounded hover:bg-neutral-100" onClick={() => setZoom((z) => clampZoom(z / 1.2))}>
              −
            </button>
            <span className="w-12 text-center tabular-nums">{Math.round(zoom * 100)}%</span>
            <button type="button" aria-label="Zoom in" className="size-7 rounded hover:bg-neutral-100" onClick={() => setZoom((z) => clampZoom(z * 1.2))}>
              +
            </button>
            <button
              type="button"
              className="rounded px-2 py-1 hover:bg-neutral-100"
              onClick={() => {
                setZoom(1);
                setPan({ x: 0, y: 0 });
              }}
            >
              Reset
            </button>
          </div>
        </div>
        <div className="flex w-full flex-col gap-3 overflow-y-auto border-l border-neutral-200 p-4 md:w-72">
          <Row label="Grain scale" value={scale} min={25} max={400} shown={(scale / 100).toFixed(1)} onChange={(v) => onChange({ grainTileScale: v })} />
          <Row label="Rotate" value={rotate} min={-180} max={180} shown={`${Math.round(rotate)}°`} onChange={(v) => onChange({ grainTileRotate: Math.round(v) })} />
          <Row label="Border overlap" value={overlap} min={0} max={100} shown={String(Math.round(overlap))} onChange={(v) => onChange({ grainTileBorderOverlap: v })} />
          <Row label="Mask hardness" value={hardness} min={0} max={100} shown={hardnessWord(hardness)} onChange={(v) => onChange({ grainTileMaskHardness: v })} />
          <Switch label="Mirror overlap" checked={definition.grainTileMirrorOverlap === true} onChange={(v) => onChange({ grainTileMirrorOverlap: v })} />
          <Switch label="Pyramid blending" checked={definition.grainTilePyramidBlending !== false} onChange={(v) => onChange({ grainTilePyramidBlending: v })} />
        </div>
      </div>
    </div>
  );
}

function Row(props: { label: string; value: number; min: number; max: number; shown: string; onChange: (v: number) => void }) {
  return (
    <div>
      <div className="flex justify-between text-sm">
        <span>{props.label}</span>
        <span className="tabular-nums text-neutral-500">{props.shown}</span>
      </div>
      <Slider label={props.label} value={props.value} min={props.min} max={props.max} onValue={props.onChange} />
    </div>
  );
}

function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-center justify-between text-sm">
      {label}
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} className="size-4 accent-violet-600" />
    </label>
  );
}

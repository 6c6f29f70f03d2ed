// The Shape and Grain panels' source cards and their libraries: the tip shapes and the
// grain sources to pick from, each drawn as a small thumbnail of what the brush will use.
import { useEffect, useRef, type ReactNode } from 'react';
import { Dialog } from '../../components/Dialog';
import { pictureCanvas } from '../pictures/stampImages';
import { fieldValue } from './controls';
import { applyGrainNoise, grainFilter } from './grainLook';
import type { ProcessedGrain, StampPicture } from './pictureState';

export const TIPS: Array<{ id: string; label: string; text: string }> = [
  { id: 'round', label: 'Round', text: 'Soft circular stamp' },
  { id: 'square', label: 'Square', text: 'Crisp square stamp' },
  { id: 'flat', label: 'Flat', text: 'Wide calligraphy stroke' },
  { id: 'image', label: 'Import', text: 'Use your own image' },
];

/**
 * A square canvas drawn by `draw`, again only when `deps` change: the panel re-renders on
 * every slider step, and redrawing a photo thumbnail each time costs a decode-sized copy.
 */
function Thumb({ size, draw, deps, label }: { size: number; draw: (ctx: CanvasRenderingContext2D, size: number) => void; deps: unknown[]; label?: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    canvas.width = size;
    canvas.height = size;
    ctx.clearRect(0, 0, size, size);
    draw(ctx, size);
    // `draw` is a fresh closure each render; `deps` says what it depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [size, ...deps]);
  return <canvas ref={ref} role={label ? 'img' : undefined} aria-label={label} className="rounded-lg bg-neutral-50" style={{ width: size, height: size }} />;
}

// Pictures are drawn through a canvas made once per decoded picture.
const canvases = new WeakMap<object, OffscreenCanvas>();
function drawable(picture: StampPicture['picture']): OffscreenCanvas {
  let canvas = canvases.get(picture);
  if (!canvas) {
    canvas = pictureCanvas(picture);
    canvases.set(picture, canvas);
  }
  return canvas;
}

export function TipThumbnail({ tipShape, stamp, size, label }: { tipShape: string; stamp: StampPicture | null; size: number; label?: string }) {
  return (
    <Thumb
      size={size}
      label={label}
      deps={[tipShape, stamp?.picture]}
      draw={(ctx, box) => {
        const extent = box * 0.55;
        const c = box / 2;
        ctx.fillStyle = '#111111';
        if (tipShape === 'image' && stamp) {
          const p = stamp.picture;
          const k = extent / Math.max(p.width, p.height);
          ctx.drawImage(drawable(p), c - (p.width * k) / 2, c - (p.height * k) / 2, p.width * k, p.height * k);
        } else if (tipShape === 'square') ctx.fillRect(c - extent / 2, c - extent / 2, extent, extent);
        else if (tipShape === 'flat') {
          // A 1.5 : 0.4 bar whose long side fills the box's share.
          const h = (extent * 0.4) / 1.5;
          ctx.fillRect(c - extent / 2, c - h / 2, extent, h);
        } else if (tipShape === 'image') {
          ctx.font = `${Math.round(box * 0.3)}px sans-serif`;
          ctx.textAlign = 'center';
          ctx.textBaseline = 'middle';
          ctx.fillText('↑', c, c);
        } else {
          ctx.beginPath();
          ctx.arc(c, c, extent / 2, 0, Math.PI * 2);
          ctx.fill();
        }
      }}
    />
  );
}

/** What a grain source looks like, under the brush's grain filter. */
export function drawGrainThumbnail(ctx: CanvasRenderingContext2D, box: number, definition: Record<string, unknown>, grain: ProcessedGrain | null): void {
  ctx.save();
  ctx.filter = grainFilter(definition);
  if (grain) {
    ctx.drawImage(drawable(grain.picture), 0, 0, box, box);
    ctx.restore();
    return;
  }
  const texture = definition.texture ?? 'smooth';
  const a = fieldValue(definition, 'textureAmount', 100) / 100;
  if (texture === 'grain') {
    // Drawn plain first: the noise works on the pixels, which a filter does not reach.
    ctx.filter = 'none';
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, box, box);
    const gradient = ctx.createRadialGradient(box / 2, box / 2, 0, box / 2, box / 2, box * 0.38);
    gradient.addColorStop(0, '#111111');
    gradient.addColorStop(0.55, '#666666');
    gradient.addColorStop(1, '#dddddd');
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.arc(box / 2, box / 2, box * 0.38, 0, Math.PI * 2);
    ctx.fill();
    const image = ctx.getImageData(0, 0, box, box);
    applyGrainNoise(image.data, box, box, 0, 0, a);
    const noisy = new OffscreenCanvas(box, box);
    noisy.getContext('2d')?.putImageData(image, 0, 0);
    ctx.clearRect(0, 0, box, box);
    ctx.fillStyle = '#f5f5f5';
    ctx.fillRect(0, 0, box, box);
    ctx.filter = grainFilter(definition);
    ctx.drawImage(noisy, 0, 0);
    ctx.restore();
    return;
  }
  ctx.fillStyle = '#f5f5f5';
  ctx.fillRect(0, 0, box, box);
  if (texture === 'smooth') {
    ctx.fillStyle = '#d4d4d4';
    ctx.fillRect(box * 0.15, box * 0.15, box * 0.7, box * 0.7);
  } else {
    const dots = 40 + 80 * a;
    for (let i = 0; i < dots; i++) {
      ctx.fillStyle = `rgba(17, 17, 17, ${0.15 + 0.7 * a * Math.random()})`;
      ctx.beginPath();
      ctx.arc(Math.random() * box, Math.random() * box, 0.5 + 3.5 * a * Math.random(), 0, Math.PI * 2);
      ctx.fill();
    }
  }
  ctx.restore();
}

export function GrainThumbnail({ definition, grain, size, label }: { definition: Record<string, unknown>; grain: ProcessedGrain | null; size: number; label?: string }) {
  const filter = grainFilter(definition);
  return (
    <Thumb
      size={size}
      label={label}
      deps={[grain?.picture, definition.texture, definition.textureAmount, filter]}
      draw={(ctx, box) => drawGrainThumbnail(ctx, box, definition, grain)}
    />
  );
}

function SourceCard({ thumbnail, name, text, onEdit, label }: { thumbnail: ReactNode; name: string; text?: string; onEdit: () => void; label: string }) {
  return (
    <section aria-label={label} className="flex items-center gap-3 rounded-xl border border-neutral-200 p-3">
      {thumbnail}
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium" data-testid={`${label === 'Shape source' ? 'shape' : 'grain'}-source-name`}>
          {name}
        </p>
        {text && <p className="text-xs text-neutral-500">{text}</p>}
      </div>
      <button type="button" onClick={onEdit} className="rounded-lg border border-neutral-200 px-3 py-1 text-sm hover:bg-neutral-50">
        Edit
      </button>
    </section>
  );
}

function Library({ title, text, onDone, children }: { title: string; text: string; onDone: () => void; children: ReactNode }) {
  return (
    <Dialog label={title} onDismiss={onDone} className="max-w-md">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-base font-semibold">{title}</h2>
          <p className="mt-1 text-sm text-neutral-500">{text}</p>
        </div>
        <button type="button" onClick={onDone} className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white">
          Done
        </button>
      </div>
      <div className="mt-4 grid grid-cols-2 gap-2">{children}</div>
    </Dialog>
  );
}

function Tile({ selected, onClick, thumbnail, label, text }: { selected: boolean; onClick: () => void; thumbnail: ReactNode; label: string; text: string }) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onClick}
      className={`flex flex-col items-center gap-1 rounded-lg border p-2 text-center text-sm ${selected ? 'border-violet-600' : 'border-neutral-200'}`}
    >
      {thumbnail}
      <span className="block font-medium">{label}</span>
      <span className="text-xs text-neutral-500">{text}</span>
    </button>
  );
}

export function ShapeSource({
  tipShape,
  stamp,
  open,
  onOpen,
  onClose,
  onTip,
  onImport,
}: {
  tipShape: string;
  stamp: StampPicture | null;
  open: boolean;
  onOpen: () => void;
  onClose: () => void;
  onTip: (tip: string) => void;
  onImport: () => void;
}) {
  const tip = TIPS.find((t) => t.id === tipShape) ?? TIPS[0]!;
  const image = tipShape === 'image';
  return (
    <>
      <SourceCard
        label="Shape source"
        thumbnail={<TipThumbnail tipShape={tipShape} stamp={stamp} size={120} />}
        name={image ? (stamp?.name ?? 'Imported shape') : tip.label}
        text={image ? 'Custom imported stamp' : tip.text}
        onEdit={onOpen}
      />
      {open && (
        <Library title="Shape source library" text="Tap a shape to select it, then tap Done." onDone={onClose}>
          <div role="radiogroup" aria-label="Tip shape" className="contents">
            {TIPS.map((t) => (
              <Tile
                key={t.id}
                selected={tipShape === t.id}
                onClick={() => (t.id === 'image' ? onImport() : onTip(t.id))}
                thumbnail={<TipThumbnail tipShape={t.id} stamp={t.id === 'image' ? stamp : null} size={64} />}
                label={t.label}
                text={t.id === 'image' && stamp ? stamp.name : t.text}
              />
            ))}
          </div>
        </Library>
      )}
    </>
  );
}

export function GrainSource({
  definition,
  photoName,
  grain,
  open,
  onOpen,
  onClose,
  onSmooth,
  onImport,
}: {
  definition: Record<string, unknown>;
  photoName: string | null;
  grain: ProcessedGrain | null;
  open: boolean;
  onOpen: () => void;
  onClose: () => void;
  onSmooth: () => void;
  onImport: () => void;
}) {
  const texture = typeof definition.texture === 'string' ? definition.texture : 'smooth';
  const smoothLook = { ...definition, texture: 'smooth' };
  return (
    <>
      <SourceCard
        label="Grain source"
        thumbnail={<GrainThumbnail definition={definition} grain={grain} size={120} />}
        name={photoName ?? (texture === 'smooth' ? 'Smooth' : 'Grain')}
        text={photoName ? 'Imported photo texture' : undefined}
        onEdit={onOpen}
      />
      {open && (
        <Library title="Grain source library" text="Pick smooth or import a photo texture." onDone={onClose}>
          <div role="radiogroup" aria-label="Grain source" className="contents">
            <Tile
              selected={!photoName && texture === 'smooth'}
              onClick={onSmooth}
              thumbnail={<GrainThumbnail definition={smoothLook} grain={null} size={64} />}
              label="Smooth"
              text="Clean, solid fill"
            />
            <Tile
              selected={!!photoName}
              onClick={onImport}
              thumbnail={
                grain ? (
                  <GrainThumbnail definition={definition} grain={grain} size={64} />
                ) : (
                  <span className="grid size-16 place-items-center rounded-lg bg-neutral-50 text-2xl text-neutral-500" aria-hidden>
                    <i className="fi fi-rr-upload" />
                  </span>
                )
              }
              label="Import photo"
              text={photoName ?? 'Use your own texture'}
            />
          </div>
        </Library>
      )}
    </>
  );
}

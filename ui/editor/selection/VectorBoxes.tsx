// The transform boxes of the selected shape, the selected text and the active
// reference picture, with the shape's style bar. Every change of a drag goes
// to the engine uncommitted; the drag's end records it as one undo step.
import { useRef, useState } from 'react';
import type { Layer, SketchEngine, TextContent } from '../../engine';
import { Slider } from '../../components/Slider';
import { ColourPicker } from '../ColourPicker';
import { rgbCss } from '../colour';
import { asShape, canFill, cssColourToHex, dragCornerRadius, hasCorners, largestCornerRadius, normalBox, withDirection, type Shape } from '../shapes/shapeGeometry';
import type { MarqueeView } from '../engineViews';
import { CORNER_HANDLES, rotatedBounds, type Bounds, type Box } from './geometry';
import { resizeText, textBox } from './textBox';
import { TransformBox, type BoxGesture } from './TransformBox';

/** How far a shape's outline reaches beyond its box: half its line width, at least half a pixel. */
export function shapeOutset(shape: Pick<Shape, 'lineWidth'>): number {
  return Math.max(0.5, (Number.isFinite(shape.lineWidth) ? shape.lineWidth : 1) / 2);
}

/**
 * What a moving box snaps to: every shape (grown by its outset) and text
 * other than the one moving, hidden or not, and the marquee when something
 * else moves.
 */
export function snapTargetsOf(layers: readonly Layer[], movingId: string | null, marquee: MarqueeView | null): Bounds[] {
  const targets: Bounds[] = [];
  for (const layer of layers) {
    if (layer.id === movingId) continue;
    const shape = layer.isShape ? asShape(layer.shape) : null;
    if (shape) {
      const { box } = normalBox(shape);
      const o = shapeOutset(shape);
      targets.push(rotatedBounds({ x1: box.x1 - o, y1: box.y1 - o, x2: box.x2 + o, y2: box.y2 + o }, shape.rotation));
    } else if (layer.isText && layer.text) {
      targets.push(rotatedBounds(textBox(layer.text), 0));
    }
  }
  if (marquee && movingId !== null) targets.push(rotatedBounds(marquee, marquee.rotation));
  return targets;
}

const barButton = 'grid h-7 min-w-7 place-items-center rounded px-1.5 text-xs hover:bg-neutral-100';

interface Props {
  engine: SketchEngine;
  layers: readonly Layer[];
  activeLayerId: string;
  zoom: number;
  width: number;
  height: number;
  marquee: MarqueeView | null;
  /** The corner radius a shape was given becomes the next shape's. */
  onCornerRadius: (radius: number) => void;
}

function removeUnlessLast(engine: SketchEngine, id: string): void {
  if (engine.layers.length > 1) engine.removeLayer(id);
}

function ShapeBar({ engine, layer, shape, onCornerRadius }: { engine: SketchEngine; layer: Layer; shape: Shape; onCornerRadius: (radius: number) => void }) {
  const [picking, setPicking] = useState(false);
  const commit = () => engine.commitVectorTransform();
  const limit = Math.floor(largestCornerRadius(shape));
  return (
    <>
      <div className="relative">
        <button type="button" aria-label="Shape colour" aria-expanded={picking} className={barButton} onClick={() => setPicking(!picking)}>
          <span className="size-4 rounded-full ring-1 ring-neutral-300" style={{ background: shape.color }} />
        </button>
        {picking && (
          <div className="absolute left-0 top-full z-40 mt-2 w-60 rounded-xl bg-white p-2 shadow-xl ring-1 ring-neutral-200" onPointerUp={commit}>
            <ColourPicker
              colour={cssColourToHex(shape.color)}
              onChange={(hex) => engine.updateShape(layer.id, { color: rgbCss(hex) })}
              onClose={() => {
                commit();
                setPicking(false);
              }}
            />
            <div className="mt-2 flex items-center gap-2 text-xs">
              Opacity
              <Slider label="Shape opacity" min={1} max={100} value={layer.opacity} onValue={(v) => engine.setLayerOpacity(layer.id, v, true)} onCommit={commit} />
            </div>
          </div>
        )}
      </div>
      {canFill(shape.type) && (
        <button type="button" className={barButton} onClick={() => engine.updateShape(layer.id, { filled: !shape.filled }, true)}>
          {shape.filled ? 'Remove fill' : 'Fill shape'}
        </button>
      )}
      <label className="flex items-center gap-1 px-1 text-xs">
        Width
        <Slider className="w-20" label="Shape line width" min={1} max={100} value={Math.round(shape.lineWidth)} onValue={(v) => engine.updateShape(layer.id, { lineWidth: v })} onCommit={commit} />
      </label>
      {hasCorners(shape.type) && (
        <label className="flex items-center gap-1 px-1 text-xs">
          Corners
          <Slider
            className="w-16"
            label="Corner radius"
            min={0}
            max={Math.max(1, limit)}
            value={Math.min(limit, Math.round(shape.cornerRadius ?? 0))}
            onValue={(v) => {
              engine.updateShape(layer.id, { cornerRadius: v });
              onCornerRadius(v);
            }}
            onCommit={commit}
          />
        </label>
      )}
      <button type="button" aria-label="Mirror horizontal (Shift+H)" title="Mirror horizontal (Shift+H)" className={barButton} onClick={() => engine.mirrorSelection('horizontal')}>
        <i className="fi fi-rr-flip-horizontal" />
      </button>
      <button type="button" aria-label="Mirror vertical (Shift+V)" title="Mirror vertical (Shift+V)" className={barButton} onClick={() => engine.mirrorSelection('vertical')}>
        <i className="fi fi-rr-flip-horizontal rotate-90" />
      </button>
      <button type="button" aria-label="Delete" title="Delete" className={barButton} onClick={() => removeUnlessLast(engine, layer.id)}>
        <i className="fi fi-rr-trash" />
      </button>
    </>
  );
}

export function VectorBoxes({ engine, layers, activeLayerId, zoom, width, height, marquee, onCornerRadius }: Props) {
  // The text as the current drag found it: a resize scales from its start size.
  const textStart = useRef<{ start: Box; text: TextContent } | null>(null);
  const referenceOpen = useRef(false);
  const shapeLayer = engine.selectedShapeLayer;
  const textLayer = engine.selectedTextLayer;
  const active = layers.find((l) => l.id === activeLayerId);
  const commit = () => engine.commitVectorTransform();
  const common = { zoom, width, height };

  if (shapeLayer) {
    const shape = asShape(shapeLayer.shape);
    if (!shape) return null;
    const { box, flipX, flipY } = normalBox(shape);
    const id = shapeLayer.id;
    const update = (patch: Partial<Box & { rotation: number }>, gesture: BoxGesture) => {
      if (gesture.kind === 'turn') engine.updateShape(id, { rotation: patch.rotation });
      else engine.updateShape(id, { ...withDirection({ ...box, ...patch } as Box, flipX, flipY) });
    };
    return (
      <TransformBox
        {...common}
        kind="shape"
        geometry={{ ...box, rotation: shape.rotation }}
        snapTargets={snapTargetsOf(layers, id, marquee)}
        snapOutset={shapeOutset(shape)}
        onUpdate={update}
        onCommit={commit}
        radius={
          hasCorners(shape.type)
            ? {
                radius: Math.min(shape.cornerRadius ?? 0, largestCornerRadius(shape)),
                limit: Math.floor(largestCornerRadius(shape)),
                drag: (start, corner, move) => dragCornerRadius(start, corner, box, shape.rotation, move, Math.floor(largestCornerRadius(shape))),
                onRadius: (r) => {
                  engine.updateShape(id, { cornerRadius: r });
                  onCornerRadius(r);
                },
              }
            : undefined
        }
        bar={<ShapeBar engine={engine} layer={shapeLayer} shape={shape} onCornerRadius={onCornerRadius} />}
      />
    );
  }

  if (textLayer?.text) {
    const text = textLayer.text;
    const id = textLayer.id;
    const box = textBox(text);
    const update = (patch: Partial<Box>, gesture: BoxGesture) => {
      if (gesture.kind === 'move') {
        engine.updateText(id, { x: text.x + ((patch.x1 ?? box.x1) - box.x1), y: text.y + ((patch.y1 ?? box.y1) - box.y1) });
        return;
      }
      if (gesture.kind !== 'resize' || !gesture.handle) return;
      if (textStart.current?.start !== gesture.start) textStart.current = { start: gesture.start, text };
      engine.updateText(id, resizeText(textStart.current.text, gesture.start, { ...gesture.start, ...patch } as Box, gesture.handle));
    };
    return (
      <TransformBox
        {...common}
        kind="text"
        geometry={{ ...box, rotation: 0 }}
        handles={CORNER_HANDLES}
        rotatable={false}
        keepAspect
        snapTargets={snapTargetsOf(layers, id, marquee)}
        onUpdate={update}
        onCommit={commit}
        bar={
          <button type="button" aria-label="Delete" title="Delete" className={barButton} onClick={() => removeUnlessLast(engine, id)}>
            <i className="fi fi-rr-trash" />
          </button>
        }
      />
    );
  }

  const placement = active?.isReference ? active.referenceImage : undefined;
  if (active && placement) {
    const box = { x1: placement.x, y1: placement.y, x2: placement.x + placement.width, y2: placement.y + placement.height };
    return (
      <TransformBox
        {...common}
        kind="reference"
        geometry={{ ...box, rotation: 0 }}
        rotatable={false}
        snapTargets={snapTargetsOf(layers, active.id, marquee)}
        onUpdate={(patch) => {
          if (!referenceOpen.current) engine.beginReferenceTransform(active.id);
          referenceOpen.current = true;
          engine.updateReferencePlacement(active.id, { ...box, ...patch });
        }}
        onCommit={() => {
          referenceOpen.current = false;
          engine.commitReferenceTransform();
        }}
        bar={null}
      />
    );
  }
  return null;
}

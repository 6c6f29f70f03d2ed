import type { LayerHandle } from './LayerCompositor';

export interface ReferencePlacement {
  dataUrl: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface TextContent {
  content: string;
  x: number;
  y: number;
  fontSize: number;
  color: string;
  userFontId?: string;
  bold: boolean;
  italic: boolean;
}

/** Shape records belong to the shape tools; the engine passes them through unchanged. */
export type ShapeSpec = Record<string, unknown>;

/** The engine's tools; the core reads the name once when it is set. */
export type ToolName = 'select' | 'pen' | 'pencil' | 'eraser' | 'fill' | 'brush' | 'text' | 'shape';

/** What a layer is: exactly one kind (the `is*` flags say the same, for stored documents). */
export type LayerKind = 'raster' | 'background' | 'reference' | 'text' | 'shape';

/** A layer without its pixels; the pixels live in the core (`SketchEngine.layerPixels`). */
export interface LayerMeta {
  id: string;
  name: string;
  visible: boolean;
  opacity: number;
  kind: LayerKind;
  isBackground: boolean;
  isReference?: boolean;
  referenceImage?: ReferencePlacement;
  isText?: boolean;
  text?: TextContent;
  isShape?: boolean;
  shape?: ShapeSpec;
}

export interface Layer extends LayerMeta {
  handle: LayerHandle;
  thumbnailUrl: string;
}

export interface ReferencePicture {
  imageDataUrl: string;
  imageWidth: number;
  imageHeight: number;
}

/** The events engines exchange in a live session. */
export type CollabEventName =
  | 'stroke:begin'
  | 'stroke:points'
  | 'stroke:end'
  | 'stroke:cancel'
  | 'fill:apply'
  | 'text:upsert'
  | 'text:delete'
  | 'shape:upsert'
  | 'shape:delete'
  | 'layer:add'
  | 'layer:delete'
  | 'layer:update'
  | 'layer:reorder'
  | 'layer:pixels'
  | 'layer:restore'
  | 'stroke:undo'
  | 'stroke:redo'
  | 'layer:undo'
  | 'layer:redo'
  | 'layer:delete:undo'
  | 'layer:delete:redo'
  | 'canvas:clear'
  | 'canvas:undo-clear';

/** A peer's event as the live session hands it to the engine. */
export interface CollabMessage {
  event: string;
  payload: Record<string, unknown>;
}

/** A custom brush peers' strokes may name: its id and stored record. */
export interface CollabBrush {
  id: string;
  definition: Record<string, unknown>;
  /** The decoded tip picture, for brushes whose tip shape is `image`. */
  tipImage?: { width: number; height: number; pixels: Uint8ClampedArray | Uint8Array };
}

export type CollabBroadcast = (event: string, payload: Record<string, unknown>) => void;

export type ExportFormat = 'png' | 'jpeg' | 'webp';

/** What the last `loadDocument` had to repair in the stored text. */
export interface LoadReport {
  kind: 'layers' | 'picture' | 'blank';
  layers: number;
  duplicateIds: number;
  missingIds: number;
  droppedLayers: number;
  skippedElements: number;
  /** Text and shape records whose damaged fields were mended (NaN sizes, an over-long text…). */
  repairedRecords: number;
  /** Text and shape records that described nothing drawable; their layers keep the stored pixels. */
  droppedRecords: number;
  undecodedLayers: number;
}

/** Liquify modes, in the order the panel offers them. */
export type LiquifyMode = 'push' | 'twirl-left' | 'twirl-right' | 'pinch' | 'expand' | 'crystals' | 'edge' | 'reconstruct';

/** One liquify dab. `radius` = max(1, size / 2); `pressure` and `distortion` are the panel's settings / 100;
 * `pointerPressure` the pen's (1 for mouse and touch); `amount` below 1 only while gliding on after release;
 * `dirX`, `dirY` the stroke direction, any length. */
export interface LiquifyParams {
  mode: LiquifyMode;
  radius: number;
  pressure: number;
  distortion: number;
  pointerPressure: number;
  amount: number;
  dirX: number;
  dirY: number;
}

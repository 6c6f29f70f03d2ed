// Loads the paint core's wasm module once per document. The module and its
// binary are referenced as asset URLs, so the type checker never reads the
// generated code and a checkout without the wasm build still type-checks.

import type { CollabEventName, LiquifyParams, ToolName } from './types';

/** A view on wasm memory: valid until the next core call that may grow memory. */
export type PixelView = Uint8Array;

export interface StringList {
  push_back(value: string): void;
  delete(): void;
}

/** The embind class of core/wasm/Bindings.cpp. */
export interface CoreHandle {
  /** Why the size given to the constructor could not be opened (a 1 x 1 core was made instead), or ''. */
  openError(): string;
  /** Where the core lives in wasm memory, for the classes of the other binding files. */
  coreAddress(): number;
  width(): number;
  height(): number;
  layers(): string;
  activeLayerId(): string;
  layerCounter(): number;
  canAddLayer(): boolean;
  layerLimit(): number;
  isDrawableLayer(id: string): boolean;
  selectedTextLayerId(): string;
  selectedShapeLayerId(): string;
  canUndo(): boolean;
  canRedo(): boolean;
  historyBytes(): number;
  historyDepth(): number;
  referenceDataUrl(id: string): string;
  setTool(tool: ToolName): void;
  setCollab(userId: string, broadcasting: boolean): void;
  setApplyingRemote(applying: boolean): void;
  addLayer(id: string): string;
  removeLayer(id: string): string;
  toggleLayerVisibility(id: string): string;
  renameLayer(id: string, name: string): string;
  reorderLayer(id: string, targetId: string): string;
  setLayerOpacity(id: string, value: number, capture: boolean): string;
  commitVectorTransform(): string;
  setActiveLayer(id: string): string;
  restoreActiveLayerAfterText(): string;
  restoreActiveLayerAfterShape(): string;
  syncLayer(id: string): string;
  clearAll(): string;
  resetToBlankBackground(): string;
  undo(): string;
  redo(): string;
  beginStroke(layerId: string, strokeId: string): string;
  ensureStrokeArea(left: number, top: number, width: number, height: number): void;
  endStroke(): string;
  cancelStroke(): string;
  strokeTiles(): string;
  /** Null for a picture too large to hold. */
  staging(width: number, height: number): PixelView | null;
  addReference(id: string, dataUrl: string): string;
  beginReferenceTransform(id: string): string;
  updateReferencePlacement(id: string, x1: number, y1: number, x2: number, y2: number): string;
  commitReferenceTransform(): string;
  replaceLayerPixels(id: string): void;
  parseDocument(text: string): string;
  pictureDataUrl(): string;
  pendingLayer(index: number): string;
  setPendingLayerId(index: number, id: string): void;
  drawPendingPicture(index: number): void;
  adoptPending(): string;
  loadBlank(withPicture: boolean): string;
  applyReference(dataUrl: string): string;
  writeDocument(ids: StringList, dataUrls: StringList): string;
  layerPixels(id: string): PixelView | null;
  packTile(id: string, x: number, y: number, width: number, height: number): PixelView | null;
  contentHash(id: string): string;
  thumbnail(id: string): PixelView;
  compositeCanvas(): PixelView;
  previewSize(targetWidth: number): string;
  stillSize(longestSide: number): string;
  preview(targetWidth: number): PixelView;
  still(longestSide: number): PixelView;
  setToolFields(r: number, g: number, b: number, brushSize: number, opacity: number, hardness: number): void;
  /** A stored brush record as JSON text ('' for none) and its id; normalised once in the core. */
  setBrush(definition: string, brushId: string): void;
  brushTipStaging(width: number, height: number): PixelView | null;
  commitBrushTip(present: boolean): void;
  toolBeginStroke(
    x: number,
    y: number,
    pressure: number,
    time: number,
    pointerType: string,
    strokeId: string,
    seed: number,
  ): string;
  /** x, y, pressure, time per point (a NaN time: none). */
  toolAddStrokePoints(points: Float64Array): string;
  strokeFramePending(): boolean;
  toolRenderFrame(): string;
  toolEndStroke(): string;
  toolCancelStroke(): string;
  lastPressure(): number;
  isDrawing(): boolean;
  setStabilizeAmount(amount: number): void;
  setMirror(mode: string, x: number, y: number): void;
  mirroredPointSets(points: string): string;
  performFill(layerId: string, x: number, y: number, isBackground: boolean, fillId: string): string;
  activeBrushSettings(): string;
  /** Peers' events: the event name and its payload as JSON text; effects come back as for local steps. */
  applyCollabStroke(event: CollabEventName, payload: string): string;
  applyCollabFill(payload: string): string;
  applyCollabText(event: CollabEventName, payload: string): string;
  applyCollabShape(event: CollabEventName, payload: string): string;
  /** The image data URL a picture event carries ('' for none); decode it into `staging` first. */
  collabPictureUrl(event: CollabEventName, payload: string): string;
  applyCollabLayer(event: CollabEventName, payload: string, withPicture: boolean): string;
  applyCollabHistory(event: CollabEventName, payload: string, withPicture: boolean): string;
  setCollabBrushes(ids: StringList, definitions: StringList): void;
  /** The tip picture written into `brushTipStaging` becomes this collaboration brush's. */
  commitCollabBrushTip(brushId: string, present: boolean): void;
  destroy(): void;
  /** The selection and vector-layer face of the same core; borrowed, never deleted. */
  document(): SketchDocumentHandle;
  delete(): void;
  /** A layer's PNG-filtered straight-alpha rows; valid until the next core call. */
  pngFilterLayer(id: string): PixelView | null;
  /** Where inflated PNG rows go (after a 1024-byte RGBA palette) before `pngUnfilter`. */
  pngInput(size: number): PixelView;
  /** Unfilters the input into the staging raster as RGBA8; false when unreadable. */
  pngUnfilter(width: number, height: number, colorType: number, bitDepth: number): boolean;
  pngRelease(): void;
}

/**
 * The embind class of core/wasm/BindingsSelection.cpp: marquee, drawing selection,
 * clipboard, shape and text layers. Effects come back as JSON text like the core's;
 * geometry and records as JSON text, '' when there is none.
 */
export interface SketchDocumentHandle {
  /** `lasso`: flat x, y pairs in document pixels. */
  createMarquee(x1: number, y1: number, x2: number, y2: number, lasso: Float64Array | null): string;
  /** NaN leaves a field as it is. */
  updateMarquee(x1: number, y1: number, x2: number, y2: number, rotation: number): string;
  commitMarqueeTransform(): string;
  commitMarquee(): string;
  deleteMarquee(): string;
  mirrorSelection(axis: string): string;
  activateDrawingSelection(): string;
  clearDrawingSelection(): string;
  clearSelectionState(): string;
  copySelection(): string;
  pasteSelection(x: number, y: number, newLayerId: string): string;
  duplicateSelection(newLayerId: string): string;
  marquee(): string;
  marqueeLayer(): string;
  drawingSelection(): string;
  pointInDrawingSelection(x: number, y: number): boolean;
  clipboardKind(): string;
  createShapeLayers(shapes: string[], ids: string[]): string;
  updateShape(id: string, patch: string, commitNow: boolean): string;
  selectShape(id: string): string;
  commitShapeSelection(): string;
  shapeBounds(id: string): string;
  largestCornerRadius(id: string): string;
  hitShape(id: string, x: number, y: number): boolean;
  createTextLayer(id: string, x: number, y: number, color: string, bold: boolean, italic: boolean): string;
  updateText(id: string, patch: string, commitNow: boolean): string;
  commitTextEdit(id: string, content: string): string;
  cancelTextEdit(id: string, content: string): string;
  selectText(id: string): string;
  commitTextSelection(): string;
  rerasterizeCustomFontText(): string;
  rasterizeVectorLayer(id: string): string;
}

/** The embind brush-preview drawer of core/wasm/Bindings.cpp. */
export interface BrushPreviewerHandle {
  tipStaging(width: number, height: number): Uint8Array | null;
  render(definition: string, withTip: boolean): string;
  pixels(): Uint8Array;
  delete(): void;
}

/** Stamp and grain pictures of core/wasm/BindingsBrushes.cpp: RGBA in through `staging`, out through `pixels`. */
export interface StampPicturesHandle {
  staging(width: number, height: number): Uint8Array | null;
  /** [width, height] of the result. */
  rotateQuarterTurn(): string;
  makeSeamless(options: string): string;
  pixels(): Uint8Array;
  delete(): void;
}

/** The brush editor's renderer of core/wasm/BindingsBrushes.cpp: result strip and test canvas. */
export interface BrushStudioHandle {
  tipStaging(width: number, height: number): Uint8Array | null;
  grainStaging(width: number, height: number): Uint8Array | null;
  clearTip(): void;
  clearGrain(): void;
  /** [width, height] of the strip, or '' for a definition that is not an object. */
  renderPreview(definition: string): string;
  previewPixels(): Uint8Array;
  resizeCanvas(width: number, height: number): boolean;
  clearCanvas(): void;
  /** use: {size, opacity, color, hardness} as JSON. */
  beginStroke(definition: string, use: string, pointerType: string): boolean;
  addPoint(x: number, y: number, pressure: number, time: number, tilt: number): void;
  drawFrame(): void;
  endStroke(): void;
  /** Redraws the last stroke with new settings over what lay under it (and a texturized canvas's grain); false when nothing changed. */
  restyleStroke(definition: string, use: string): boolean;
  /** "grain-path", "taper-mask", "continuous-path" or "dabs" with the pictures held now. */
  strokeStrategyName(definition: string): string;
  /** [x, y, width, height] of what the last call changed on the test canvas, as JSON. */
  changedRect(): string;
  canvasWidth(): number;
  canvasHeight(): number;
  canvasPixels(): Uint8Array;
  delete(): void;
}

/** The embind liquify class of core/wasm/BindingsLiquify.cpp, working on one core. */
export interface LiquifyHandle {
  captureLiquifyBaseline(): void;
  clearLiquifySession(): void;
  beginLiquifyStroke(): boolean;
  /** The document rectangle the dab changed, or null when it changed nothing. */
  applyLiquify(x: number, y: number, params: LiquifyParams): { x: number; y: number; width: number; height: number } | null;
  /** Effects (JSON text): the stroke's history entry. */
  endLiquifyStroke(): string;
  liquifyStrokeOpen(): boolean;
  delete(): void;
}

export interface CoreModule {
  SketchCore: {
    new (width: number, height: number): CoreHandle;
    /** Why a sketch of this size cannot be opened (a message to show as it is), or ''. */
    sizeError(width: number, height: number): string;
  };
  BrushPreviewer: new () => BrushPreviewerHandle;
  StampPictures: new () => StampPicturesHandle;
  BrushStudio: new () => BrushStudioHandle;
  Liquify: new (coreAddress: number) => LiquifyHandle;
  StringList: new () => StringList;
  /** Six numbers per anchor (x, y, inX, inY, outX, outY, document pixels) → a path record, or ''. */
  pathShapeFromAnchors(anchors: Float64Array, color: string, lineWidth: number, closed: boolean): string;
}

type Factory = (options: Record<string, unknown>) => Promise<CoreModule>;

/** A module instance with its own wasm memory. */
export interface CoreInstance extends CoreModule {
  HEAPU8?: Uint8Array;
}

let loading: Promise<CoreModule> | null = null;
let loaded: CoreModule | null = null;
let factory: Factory | null = null;
let compiled: Promise<WebAssembly.Module> | null = null;
let spare: CoreInstance | null = null;
let preparing: Promise<void> | null = null;

// A wasm memory never shrinks: a big sketch's pixels would stay with the
// page until it reloads. Each engine therefore runs on an instance of its
// own, dropped when the engine is destroyed. The binary is compiled once;
// a spare instance is kept ready so engines can start synchronously.
async function instantiate(): Promise<CoreInstance> {
  if (!factory || !compiled) throw new Error('The paint core is not loaded yet: await SketchEngine.ready() first.');
  const binary = await compiled;
  return factory({
    instantiateWasm(imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void) {
      void WebAssembly.instantiate(binary, imports).then((instance) => receive(instance, binary));
      return {};
    },
  });
}

function prepareSpare(): Promise<void> {
  preparing ??= instantiate()
    .then((instance) => {
      spare = instance;
    })
    .catch(() => undefined)
    .finally(() => {
      preparing = null;
    });
  return preparing;
}

export function loadCore(): Promise<CoreModule> {
  loading ??= (async () => {
    const moduleUrl = new URL('./wasm/pennymoth-core.js', import.meta.url).href;
    const wasmUrl = new URL('./wasm/pennymoth-core.wasm', import.meta.url).href;
    const imported = (await import(/* @vite-ignore */ moduleUrl)) as { default: Factory };
    factory = imported.default;
    compiled = fetch(wasmUrl).then(async (r) => WebAssembly.compile(await r.arrayBuffer()));
    loaded = await imported.default({ locateFile: () => wasmUrl });
    return loaded;
  })();
  return loading.then(async (module) => {
    if (!spare) await prepareSpare();
    return module;
  });
}

/** The module once `loadCore` has resolved; engines are built synchronously on it. */
export function loadedCore(): CoreModule {
  if (!loaded) throw new Error('The paint core is not loaded yet: await SketchEngine.ready() first.');
  return loaded;
}

/**
 * A module instance for one engine to own: the spare one when it is ready
 * (another is then prepared), else the shared one.
 */
export function takeEngineCore(): { module: CoreInstance; owned: boolean } {
  const taken = spare;
  spare = null;
  void prepareSpare();
  if (taken) return { module: taken, owned: true };
  return { module: loadedCore(), owned: false };
}

/** What every core operation returns: the work left to the facade. */
export interface CoreEffects {
  layersChanged: boolean;
  historyChanged: boolean;
  selectionChanged: boolean;
  dirty: boolean;
  render: boolean;
  uploads: string[];
  thumbnails: string[];
  rasterize: string[];
  events: Array<{ name: string; payload: Record<string, unknown>; pixelsLayerId?: string }>;
}

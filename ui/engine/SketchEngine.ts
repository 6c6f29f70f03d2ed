// The engine facade the screens use. Pixels, history and layer rules live in
// the wasm core; this class applies the effects each core call returns:
// callbacks, texture uploads, thumbnails, redraws and collaboration events.
import {
  loadCore,
  takeEngineCore,
  type CoreEffects,
  type CoreHandle,
  type CoreInstance,
  type LiquifyHandle,
  type SketchDocumentHandle,
} from './coreModule';
import { DrawingTools, type MirrorMode, type StrokePoint } from './drawingTools';
import {
  LayerCompositor,
  type CompositorOptions,
  type DocumentRegion,
  type LayerHandle,
  type ViewTransform,
} from './LayerCompositor';
import { encodeExport } from './codecs/exportEncode';
import { encodeFilteredPng, inflatePngDataUrl, releasePngWorkers } from './codecs/pngCodec';
import {
  blobToDataUrl,
  canvasFromPixels,
  decodeDataUrl,
  encodeCanvas,
  mapLimited,
  pixelsToDataUrl,
  type DecodedPicture,
} from './pictures';
import type {
  CollabBroadcast,
  CollabBrush,
  CollabEventName,
  CollabMessage,
  ExportFormat,
  Layer,
  LayerMeta,
  LiquifyParams,
  LoadReport,
  ReferencePicture,
  ToolName,
  ShapeSpec,
  TextContent,
} from './types';
import type {
  DocumentPathAnchor,
  MarqueeInfo,
  MarqueePatch,
  SelectionGeometry,
  SelectionRect,
  ShapeBounds,
  ShapePatch,
  TextPatch,
} from './selectionTypes';

export type VectorRasterizer = (layer: LayerMeta, ctx: OffscreenCanvasRenderingContext2D) => void;

type Callback = () => void;

const THUMBNAIL_WIDTH = 72;
const DECODE_CONCURRENCY = 6;

export class SketchEngine {
  readonly width: number;
  readonly height: number;

  onLayersChanged?: Callback;
  onHistoryChanged?: Callback;
  onSelectionChanged?: Callback;
  onDirty?: Callback;

  // Tool settings written by the editor before input; the stroke code reads them.
  colorRgb: [number, number, number] = [17, 17, 17];
  brushSize = 12;
  opacity = 1;
  hardness = 100;
  mirrorMode: 'x' | 'y' | 'circle' | null = null;
  mirrorX = 0;
  mirrorY = 0;
  /** The selected custom brush (a stored brush record) and its id, for the brush tool. */
  brushDefinition: Record<string, unknown> | null = null;
  brushId: string | null = null;

  /** Draws text and shape layers from their records; set by the text and shape code. */
  vectorRasterizer?: VectorRasterizer;
  /** The box a text covers, measured with the browser's glyphs; set by the text code. */
  textMeasurer?: (text: TextContent) => SelectionRect;

  /** What the last `loadDocument` repaired, for diagnostics. */
  lastLoadReport: LoadReport | null = null;

  private readonly core: CoreHandle;
  /** The module instance this engine runs on; dropped on `destroy` so its memory goes. */
  private module: CoreInstance | null;
  private readonly tools: DrawingTools;
  private tipImage: DecodedPicture | null = null;
  private readonly compositor: LayerCompositor;
  private readonly handles = new Map<string, LayerHandle>();
  private readonly thumbnails = new Map<string, string>();
  private readonly encodedLayers = new Map<string, { hash: string; dataUrl: string }>();
  /**
   * Layers whose pixels may differ from their entry in `encodedLayers`. Every
   * pixel change reaches the screen through a texture upload, so the uploads
   * mark them: a save then fingerprints only these instead of every layer
   * (at 10000 × 10000 each fingerprint reads 400 MB).
   */
  private readonly touchedLayers = new Set<string>();
  /** Layers made blank and not drawn on since: their PNG and thumbnail are the same for all. */
  private readonly blankLayers = new Set<string>();
  private blankPng: Promise<string> | null = null;
  private blankThumbnail: string | null = null;
  private readonly referenceUrls = new Map<string, string>();
  private layerList: Layer[] = [];
  private thumbCanvas: HTMLCanvasElement | null = null;
  private renderScheduled = false;
  private raf: number | null = null;
  private fullRenderPending = false;
  private damage: DocumentRegion | null = null;
  private view: ViewTransform = { x: 0, y: 0, scale: 1, dpr: 1 };
  private destroyed = false;
  private toolName: ToolName = 'pencil';
  private userId: string | null = null;
  private broadcast: CollabBroadcast | null = null;
  private sendQueue: Promise<void> = Promise.resolve();
  private loadToken = 0;
  private documentHandle: SketchDocumentHandle | null = null;

  /** Engines not yet destroyed: the PNG workers stay only while one is open. */
  private static open = 0;

  /** Loads the paint core; engines can be constructed once it has resolved. */
  static ready(): Promise<void> {
    return loadCore().then(() => undefined);
  }

  constructor(
    display: HTMLCanvasElement,
    width: number,
    height: number,
    options: CompositorOptions = {},
  ) {
    const { module } = takeEngineCore();
    this.module = module;
    this.width = Math.max(1, Math.trunc(width));
    this.height = Math.max(1, Math.trunc(height));
    // A stored size the core cannot hold fails here, before any GPU resource is made,
    // with a message the opening screen shows as it stands.
    const sizeError = module.SketchCore.sizeError(this.width, this.height);
    if (sizeError) throw new Error(sizeError);
    // A display element marked `data-backdrop="checkerboard"` leaves the page
    // under a transparent document to the compositor and is opaque.
    const opaqueDisplay = display.dataset.backdrop === 'checkerboard';
    this.compositor = new LayerCompositor(display, { opaqueDisplay, ...options });
    // Such a display is sized by its screen through `setView`, straight after
    // the engine starts: a first composite at the document's size (a whole 4K
    // sketch in software GL) would only be thrown away.
    if (opaqueDisplay) this.compositor.resizeDisplay(1, 1, 1);
    else this.compositor.resizeDisplay(this.width, this.height, 1);
    this.core = new module.SketchCore(this.width, this.height);
    this.tools = new DrawingTools(this.core, {
      fields: () => ({
        colorRgb: this.colorRgb,
        brushSize: this.brushSize,
        opacity: this.opacity,
        hardness: this.hardness,
        brushDefinition: this.brushDefinition,
        brushId: this.brushId,
        mirrorMode: this.mirrorMode,
        mirrorX: this.mirrorX,
        mirrorY: this.mirrorY,
        collabActive: this.collabActive,
      }),
      applyEffects: (text) => this.applyEffects(text),
      uploadTile: (layerId, x, y, w, h) => {
        const handle = this.handles.get(layerId);
        const block = handle ? this.core.packTile(layerId, x, y, w, h) : null;
        if (handle && block) this.compositor.uploadRectPixels(handle, block, x, y, w, h);
        this.touch(layerId);
        this.addDamage(x, y, w, h);
      },
      requestRender: () => this.renderDamage(),
    });
    this.applyEffects(this.core.syncLayer('layer-1'), { quiet: true });
    SketchEngine.open++;
  }

  // ---- read-only views ----

  get layers(): readonly Layer[] {
    return this.layerList;
  }
  /** False once the sketch holds as many layers as its size allows; `addLayer` then does nothing. */
  get canAddLayer(): boolean {
    return this.core.canAddLayer();
  }
  /**
   * Stored layers the last `loadDocument` could not bring back whole: layers past the
   * limit for this size, elements that were not layers, pictures that failed to decode.
   * Saving after such a load writes a shorter or blanker document, so the editor asks
   * the user before it saves over the stored one. 0 after a clean load or none.
   */
  get loadLosses(): number {
    const r = this.lastLoadReport;
    return r ? r.droppedLayers + r.skippedElements + r.undecodedLayers : 0;
  }

  get activeLayerId(): string {
    return this.core.activeLayerId();
  }

  get activeLayer(): Layer | undefined {
    const id = this.activeLayerId;
    return this.layerList.find((l) => l.id === id);
  }

  get layerCounter(): number {
    return this.core.layerCounter();
  }

  isDrawableLayer(layer: LayerMeta | undefined = this.activeLayer): boolean {
    return !!layer && this.core.isDrawableLayer(layer.id);
  }

  get selectedTextLayer(): Layer | undefined {
    const id = this.core.selectedTextLayerId();
    return id ? this.layerList.find((l) => l.id === id) : undefined;
  }

  get selectedShapeLayer(): Layer | undefined {
    const id = this.core.selectedShapeLayerId();
    return id ? this.layerList.find((l) => l.id === id) : undefined;
  }

  get canUndo(): boolean {
    return this.core.canUndo();
  }

  get canRedo(): boolean {
    return this.core.canRedo();
  }

  get historyBytes(): number {
    return this.core.historyBytes();
  }

  /** Bytes of wasm memory the engine's module instance holds (0 once destroyed). */
  get coreMemoryBytes(): number {
    return this.module?.HEAPU8?.buffer.byteLength ?? 0;
  }

  /** The layer's RGBA pixels in wasm memory; valid until the next engine call. */
  layerPixels(id: string): Uint8Array | null {
    return this.core.layerPixels(id);
  }

  // ---- settings ----

  /** The selected tool; the core needs it for the layer-selection rules. */
  get tool(): ToolName {
    return this.toolName;
  }

  set tool(tool: ToolName) {
    this.toolName = tool;
    this.core.setTool(this.toolName);
  }

  get currentTool(): ToolName {
    return this.tool;
  }

  set currentTool(tool: ToolName) {
    this.tool = tool;
  }

  get collabUserId(): string | null {
    return this.userId;
  }

  set collabUserId(userId: string | null) {
    this.userId = userId;
    this.core.setCollab(userId ?? '', !!this.broadcast);
  }

  get collabBroadcast(): CollabBroadcast | null {
    return this.broadcast;
  }

  set collabBroadcast(send: CollabBroadcast | null) {
    this.broadcast = send;
    this.core.setCollab(this.userId ?? '', !!send);
  }

  get collabActive(): boolean {
    return !!this.userId && !!this.broadcast;
  }

  // ---- drawing tools ----

  /** Starts a pen, pencil, eraser or brush stroke on the active layer (refused silently elsewhere). */
  beginStroke(point: StrokePoint, pointerType: string): void {
    this.tools.beginStroke(point, pointerType);
  }

  /** Raw samples of a pointer move; drawn on the next animation frame. */
  addStrokePoints(points: readonly StrokePoint[]): void {
    this.tools.addStrokePoints(points);
  }

  endStroke(): void {
    this.tools.endStroke();
  }

  cancelStroke(): void {
    this.tools.cancelStroke();
  }

  get lastPressure(): number {
    return this.tools.lastPressure;
  }

  get isDrawing(): boolean {
    return this.tools.isDrawing;
  }

  setStabilizeAmount(amount: number): void {
    this.tools.setStabilizeAmount(amount);
  }

  setMirror(mode: MirrorMode, x: number = this.mirrorX, y: number = this.mirrorY): void {
    this.mirrorMode = mode;
    if (Number.isFinite(x)) this.mirrorX = x;
    if (Number.isFinite(y)) this.mirrorY = y;
  }

  mirroredPointSets(points: readonly StrokePoint[]): StrokePoint[][] {
    return this.tools.mirroredPointSets(points);
  }

  /** Flood-fills from a point with `colorRgb`; whether a fill was attempted. */
  performFill(layerId: string, x: number, y: number, isBackground: boolean): boolean {
    return this.tools.performFill(layerId, x, y, isBackground);
  }

  /** The selected brush resolved for the current tool settings, or null. */
  get activeBrushSettings(): Record<string, unknown> | null {
    return this.tools.activeBrushSettings();
  }

  get brushTipImage(): DecodedPicture | null {
    return this.tipImage;
  }

  set brushTipImage(picture: DecodedPicture | null) {
    this.tipImage = picture;
    this.tools.setBrushTip(picture);
  }

  // ---- layer operations ----

  addLayer(): void {
    // A new texture reads as transparent already (WebGL zero-fills it): a
    // blank layer needs no upload, which at 10000 × 10000 is 400 MB.
    this.applyEffects(this.core.addLayer(newLayerId()), { blankNew: true });
  }

  removeLayer(id: string): void {
    this.applyEffects(this.core.removeLayer(id));
  }

  toggleLayerVisibility(id: string): void {
    this.applyEffects(this.core.toggleLayerVisibility(id));
  }

  renameLayer(id: string, name: string): void {
    this.applyEffects(this.core.renameLayer(id, String(name)));
  }

  reorderLayer(id: string, targetId: string): void {
    this.applyEffects(this.core.reorderLayer(id, targetId));
  }

  setLayerOpacity(id: string, value: number, capture = false): void {
    this.applyEffects(this.core.setLayerOpacity(id, Number(value), capture));
  }

  commitVectorTransform(): void {
    this.applyEffects(this.core.commitVectorTransform());
  }

  setActiveLayer(id: string): void {
    this.applyEffects(this.core.setActiveLayer(id));
  }

  restoreActiveLayerAfterText(): void {
    this.applyEffects(this.core.restoreActiveLayerAfterText());
  }

  restoreActiveLayerAfterShape(): void {
    this.applyEffects(this.core.restoreActiveLayerAfterShape());
  }

  syncLayer(layer: LayerMeta | string): void {
    this.applyEffects(this.core.syncLayer(typeof layer === 'string' ? layer : layer.id));
  }

  refreshThumbnail(layer: LayerMeta | string): void {
    this.updateThumbnail(typeof layer === 'string' ? layer : layer.id);
    this.onLayersChanged?.();
  }

  clearAll(): void {
    this.applyEffects(this.core.clearAll());
  }

  resetToBlankBackground(): void {
    this.applyEffects(this.core.resetToBlankBackground());
  }

  // ---- selection, marquee, clipboard, shape and text layers ----

  /** The floating marquee, or null. */
  get marquee(): MarqueeInfo | null {
    return parseOrNull<MarqueeInfo>(this.document.marquee());
  }

  /** The outline that clips strokes and fills, or null. */
  get drawingSelection(): SelectionGeometry | null {
    return parseOrNull<SelectionGeometry>(this.document.drawingSelection());
  }

  get clipboardKind(): 'marquee' | 'text' | 'shape' | null {
    const kind = this.document.clipboardKind();
    return kind === 'marquee' || kind === 'text' || kind === 'shape' ? kind : null;
  }

  /** Lifts the box (or the lasso, points in document pixels) of the active layer. */
  createMarquee(rect: SelectionRect, lasso: ReadonlyArray<{ x: number; y: number }> | null = null): MarqueeInfo | null {
    const flat = lasso ? Float64Array.from(lasso.flatMap((p) => [p.x, p.y])) : null;
    this.applyEffects(this.document.createMarquee(rect.x1, rect.y1, rect.x2, rect.y2, flat));
    return this.marquee;
  }

  updateMarquee(patch: MarqueePatch): void {
    const n = (v: number | undefined) => (typeof v === 'number' ? v : NaN);
    this.applyEffects(
      this.document.updateMarquee(n(patch.x1), n(patch.y1), n(patch.x2), n(patch.y2), n(patch.rotation)),
    );
  }

  commitMarqueeTransform(): void {
    this.applyEffects(this.document.commitMarqueeTransform());
  }

  commitMarquee(): void {
    this.applyEffects(this.document.commitMarquee());
  }

  deleteMarquee(): void {
    this.applyEffects(this.document.deleteMarquee());
  }

  mirrorSelection(axis: 'horizontal' | 'vertical'): void {
    this.applyEffects(this.document.mirrorSelection(axis));
  }

  /** Called when the tool leaves `select`: the marquee becomes the drawing selection. */
  activateDrawingSelection(): void {
    this.applyEffects(this.document.activateDrawingSelection());
  }

  clearDrawingSelection(): void {
    this.applyEffects(this.document.clearDrawingSelection());
  }

  clearSelectionState(): void {
    this.applyEffects(this.document.clearSelectionState());
  }

  copySelection(): void {
    this.applyEffects(this.document.copySelection());
  }

  pasteSelection(x: number, y: number): void {
    this.applyEffects(this.document.pasteSelection(x, y, newLayerId()));
  }

  duplicateSelection(): void {
    this.applyEffects(this.document.duplicateSelection(newLayerId()));
  }

  marqueeLayer(): Layer | undefined {
    const id = this.document.marqueeLayer();
    return id ? this.layerList.find((l) => l.id === id) : undefined;
  }

  pointInDrawingSelection(x: number, y: number): boolean {
    return this.document.pointInDrawingSelection(x, y);
  }

  createShapeLayer(shape: ShapeSpec): Layer | undefined {
    return this.createShapeLayers([shape]);
  }

  /** One history entry for all of them; the last one ends up active and selected. */
  createShapeLayers(shapes: ShapeSpec[]): Layer | undefined {
    if (!shapes.length) return undefined;
    const ids = shapes.map(() => newLayerId());
    this.applyEffects(this.document.createShapeLayers(shapes.map((s) => JSON.stringify(s)), ids));
    const made = ids.filter((id) => this.layerList.some((l) => l.id === id));
    const last = made[made.length - 1];
    return last ? this.layerList.find((l) => l.id === last) : undefined;
  }

  /** A path record from the Path tool's anchors, or null with fewer than two. */
  pathShapeFromAnchors(anchors: DocumentPathAnchor[], color: string, lineWidth: number, closed: boolean): ShapeSpec | null {
    const flat = Float64Array.from(anchors.flatMap((a) => [a.x, a.y, a.inX, a.inY, a.outX, a.outY]));
    return parseOrNull<ShapeSpec>(this.module?.pathShapeFromAnchors(flat, color, lineWidth, closed) ?? '');
  }

  updateShape(id: string, patch: ShapePatch, commitNow = false): void {
    this.applyEffects(this.document.updateShape(id, JSON.stringify(patch), commitNow));
  }

  selectShape(id: string | null): void {
    this.applyEffects(this.document.selectShape(id ?? ''));
  }

  shapeBounds(id: string): ShapeBounds | null {
    return parseOrNull<ShapeBounds>(this.document.shapeBounds(id));
  }

  largestCornerRadius(id: string): number {
    return parseOrNull<number>(this.document.largestCornerRadius(id)) ?? 0;
  }

  hitShape(id: string, x: number, y: number): boolean {
    return this.document.hitShape(id, x, y);
  }

  commitShapeSelection(): void {
    this.applyEffects(this.document.commitShapeSelection());
  }

  createTextLayer(x: number, y: number, color: string, bold = false, italic = false): Layer | undefined {
    const id = newLayerId();
    this.applyEffects(this.document.createTextLayer(id, x, y, color, bold, italic));
    return this.layerList.find((l) => l.id === id);
  }

  updateText(id: string, patch: TextPatch, commitNow = false): void {
    this.applyEffects(this.document.updateText(id, JSON.stringify(patch), commitNow));
  }

  commitTextEdit(id: string, content: string): void {
    this.applyEffects(this.document.commitTextEdit(id, content));
  }

  cancelTextEdit(id: string, content: string): void {
    this.applyEffects(this.document.cancelTextEdit(id, content));
  }

  selectText(id: string | null): void {
    this.applyEffects(this.document.selectText(id ?? ''));
  }

  commitTextSelection(): void {
    this.applyEffects(this.document.commitTextSelection());
  }

  /** Once the user's fonts have loaded: texts in them are drawn again. */
  rerasterizeCustomFontText(): void {
    this.applyEffects(this.document.rerasterizeCustomFontText());
  }

  /** Redraws a text or shape layer from its record. */
  redrawVectorLayer(id: string): void {
    this.applyEffects(this.document.rasterizeVectorLayer(id));
  }

  // ---- text boxes ----

  /** A text layer's box in document pixels (its transform box and hit area); null for any other layer. */
  textBounds(id: string): SelectionRect | null {
    const text = this.layerList.find((l) => l.id === id && l.isText)?.text;
    if (!text) return null;
    if (this.textMeasurer) return this.textMeasurer(text);
    // Nothing to measure glyphs with: ascent and descent in their usual proportions.
    const lines = text.content.split('\n');
    const pad = Math.max(1, Math.round(text.fontSize * 0.02));
    const widest = Math.max(1, ...lines.map((line) => [...(line || ' ')].length * text.fontSize * 0.6));
    return {
      x1: text.x,
      y1: text.y - 0.8 * text.fontSize - pad,
      x2: text.x + widest,
      y2: text.y + (lines.length - 1) * text.fontSize * 1.25 + 0.2 * text.fontSize + pad,
    };
  }

  private get document(): SketchDocumentHandle {
    this.documentHandle ??= this.core.document();
    return this.documentHandle;
  }

  undo(): void {
    this.applyEffects(this.core.undo());
  }

  redo(): void {
    this.applyEffects(this.core.redo());
  }

  async addReference(picture: ReferencePicture): Promise<void> {
    const decoded = await decodeDataUrl(picture.imageDataUrl);
    if (!decoded || !this.stage(decoded)) throw new Error('Failed to load image');
    this.applyEffects(this.core.addReference(newLayerId(), picture.imageDataUrl));
  }

  beginReferenceTransform(id: string): void {
    this.applyEffects(this.core.beginReferenceTransform(id));
  }

  updateReferencePlacement(id: string, rect: { x1: number; y1: number; x2: number; y2: number }): void {
    this.applyEffects(this.core.updateReferencePlacement(id, rect.x1, rect.y1, rect.x2, rect.y2));
  }

  commitReferenceTransform(): void {
    this.applyEffects(this.core.commitReferenceTransform());
  }

  // ---- liquify ----

  /** The core's liquify face, made on first use. */
  private liquifyFace: LiquifyHandle | null = null;

  private liquify(): LiquifyHandle | null {
    if (this.destroyed || !this.module) return null;
    this.liquifyFace ??= new this.module.Liquify(this.core.coreAddress());
    return this.liquifyFace;
  }

  /** Keeps the active layer's pixels as the one `reconstruct` returns to, unless it has one. */
  captureLiquifyBaseline(): void {
    this.liquify()?.captureLiquifyBaseline();
  }

  /** Forgets every baseline and any open stroke (leaving liquify mode). */
  clearLiquifySession(): void {
    this.liquify()?.clearLiquifySession();
  }

  /** False unless the active layer is a raster layer. */
  beginLiquifyStroke(): boolean {
    return this.liquify()?.beginLiquifyStroke() ?? false;
  }

  /** One dab centred at (x, y): only the pixels it changed are uploaded and redrawn. */
  applyLiquify(x: number, y: number, params: LiquifyParams): void {
    const rect = this.liquify()?.applyLiquify(x, y, params);
    if (!rect) return;
    const id = this.core.activeLayerId();
    const handle = this.handles.get(id);
    const block = handle ? this.core.packTile(id, rect.x, rect.y, rect.width, rect.height) : null;
    if (handle && block) this.compositor.uploadRectPixels(handle, block, rect.x, rect.y, rect.width, rect.height);
    this.touch(id);
    this.addDamage(rect.x, rect.y, rect.width, rect.height);
    this.renderDamage();
  }

  /** Pushes the open stroke as one undo step. */
  endLiquifyStroke(): void {
    const face = this.liquify();
    if (face) this.applyEffects(face.endLiquifyStroke());
  }

  // ---- rendering ----

  /**
   * Shows the document through a display of `width` × `height` CSS pixels at
   * `view`. Until this is called the display is the document's own size at
   * scale 1. A screen that shows only part of a large sketch keeps its
   * display the size of what is visible: the browser then presents a small
   * canvas each frame instead of the whole sketch.
   */
  setView(view: ViewTransform, width: number, height: number): void {
    if (this.destroyed) return;
    const resized = this.compositor.resizeDisplay(width, height, view.dpr);
    const v = this.view;
    if (!resized && v.x === view.x && v.y === view.y && v.scale === view.scale && v.dpr === view.dpr) return;
    this.view = { x: view.x, y: view.y, scale: view.scale, dpr: view.dpr };
    // Redrawn before the browser paints again (a resized buffer is blank);
    // nothing else changed, so no follow-up frame.
    this.fullRenderPending = true;
    this.queueRenderTask();
  }

  /** Where and how large the document is shown on the display. */
  get displayView(): ViewTransform {
    return { ...this.view };
  }

  requestRender(): void {
    if (this.destroyed) return;
    this.fullRenderPending = true;
    this.queueRenderTask();
    if (this.raf === null) {
      this.raf = requestAnimationFrame(() => {
        this.raf = null;
        this.renderNow();
      });
    }
  }

  /** Marks a document rectangle as changed for the next region render. */
  private addDamage(x: number, y: number, width: number, height: number): void {
    const d = this.damage;
    if (!d) {
      this.damage = { x, y, width, height };
      return;
    }
    const right = Math.max(d.x + d.width, x + width);
    const bottom = Math.max(d.y + d.height, y + height);
    d.x = Math.min(d.x, x);
    d.y = Math.min(d.y, y);
    d.width = right - d.x;
    d.height = bottom - d.y;
  }

  // A stroke frame changes a few tiles of what is already shown: it redraws
  // only those, once, at the end of the task (a whole 4K composite costs far
  // more than the frame itself), with no follow-up frame.
  private renderDamage(): void {
    if (!this.destroyed) this.queueRenderTask();
  }

  private queueRenderTask(): void {
    if (this.renderScheduled) return;
    this.renderScheduled = true;
    queueMicrotask(() => {
      this.renderScheduled = false;
      const full = this.fullRenderPending;
      this.fullRenderPending = false;
      if (full) this.renderNow();
      else if (this.damage) this.renderNow(this.damage);
    });
  }

  /** Composites the layers now: the whole display, or only `region` of the document. */
  renderNow(region: DocumentRegion | null = null): void {
    this.damage = null;
    if (this.destroyed) return;
    const layers = this.layerList;
    const opaque = layers.some((l) => l.visible && l.opacity > 0 && (l.isBackground || l.isReference));
    this.compositor.render(
      layers.map((l) => ({ handle: l.handle, visible: l.visible, opacity: l.opacity / 100 })),
      this.view,
      { width: this.width, height: this.height },
      opaque,
      region,
    );
  }

  /** Uploads the captured tiles of the stroke in progress that meet `rect` (all when none). */
  uploadLayerTiles(layerId: string, rect?: { left: number; top: number; width: number; height: number } | null): void {
    const handle = this.handles.get(layerId);
    if (!handle) return;
    this.touch(layerId);
    const tiles = JSON.parse(this.core.strokeTiles()) as Array<[number, number, number, number]>;
    for (const [x, y, w, h] of tiles) {
      if (rect && (x >= rect.left + rect.width || y >= rect.top + rect.height || x + w <= rect.left || y + h <= rect.top)) {
        continue;
      }
      const block = this.core.packTile(layerId, x, y, w, h);
      if (block) this.compositor.uploadRectPixels(handle, block, x, y, w, h);
    }
  }

  // ---- document ----

  async serializeDocument(): Promise<string> {
    const ids = this.layerList.map((l) => l.id);
    const snapshots = ids.map((id) => {
      const cached = this.encodedLayers.get(id);
      if (cached && !this.touchedLayers.has(id)) return { id, hash: cached.hash, dataUrl: cached.dataUrl, rows: null, blank: false };
      if (this.blankLayers.has(id)) return { id, hash: '', dataUrl: '', rows: null, blank: true };
      const hash = `${this.width}x${this.height}:${this.core.contentHash(id)}`;
      if (cached && cached.hash === hash) return { id, hash, dataUrl: cached.dataUrl, rows: null, blank: false };
      // The rows are filtered and copied now, so later edits cannot leak into this save.
      const rows = this.core.pngFilterLayer(id)?.slice() ?? null;
      return { id, hash, dataUrl: '', rows, blank: false };
    });
    this.core.pngRelease();
    // Edits from here on are after this save's snapshot: they mark their layers again.
    this.touchedLayers.clear();
    const urls = await Promise.all(
      snapshots.map((s) =>
        s.rows ? encodeFilteredPng(s.rows, this.width, this.height) : s.blank ? this.blankLayerPng() : Promise.resolve(s.dataUrl),
      ),
    );
    for (const id of this.encodedLayers.keys()) if (!ids.includes(id)) this.encodedLayers.delete(id);
    // A layer drawn on while this save encoded keeps its mark, so the next save looks at it again.
    snapshots.forEach((s, i) => this.encodedLayers.set(s.id, { hash: s.hash, dataUrl: urls[i] ?? '' }));
    // Layers are written as the save found them; one removed meanwhile is left out.
    const module = this.module;
    if (!module) throw new Error('toBlob failed');
    const idList = new module.StringList();
    const urlList = new module.StringList();
    try {
      ids.forEach((id, i) => {
        idList.push_back(id);
        urlList.push_back(urls[i] ?? '');
      });
      return this.core.writeDocument(idList, urlList);
    } finally {
      idList.delete();
      urlList.delete();
    }
  }

  async loadDocument(text: unknown): Promise<void> {
    // A later load supersedes one still decoding: the core holds one pending list.
    const token = ++this.loadToken;
    const input = typeof text === 'string' ? text : '';
    const summary = JSON.parse(this.core.parseDocument(input)) as Omit<LoadReport, 'undecodedLayers'>;
    let undecoded = 0;
    if (summary.kind === 'layers') {
      const pending = Array.from({ length: summary.layers }, (_, i) => {
        const record = JSON.parse(this.core.pendingLayer(i)) as LayerMeta & { data: string; referenceDataUrl: string };
        if (!record.id) this.core.setPendingLayerId(i, newLayerId());
        return record;
      });
      // Each picture is drawn into its pending layer as soon as it is decoded.
      const drawn = await mapLimited(pending, DECODE_CONCURRENCY, async (record, i) => {
        const url = record.isReference ? record.referenceDataUrl : record.isText || record.isShape ? '' : record.data;
        if (!url) return true;
        return this.decodeToStaging(url, () => this.destroyed || token !== this.loadToken, () =>
          this.core.drawPendingPicture(i),
        );
      });
      if (this.destroyed || token !== this.loadToken) return;
      this.core.pngRelease();
      undecoded = drawn.filter((ok) => !ok).length;
      this.resetLocalCaches();
      this.applyEffects(this.core.adoptPending());
    } else {
      const stale = () => this.destroyed || token !== this.loadToken;
      const picture = summary.kind === 'picture' && (await this.decodeToStaging(this.core.pictureDataUrl(), stale, () => {}));
      if (stale()) return;
      if (!picture && summary.kind === 'picture') undecoded++;
      this.core.pngRelease();
      this.resetLocalCaches();
      this.applyEffects(this.core.loadBlank(picture));
    }
    this.lastLoadReport = { ...summary, undecodedLayers: undecoded };
  }

  async applyReference(picture: ReferencePicture): Promise<void> {
    const decoded = await decodeDataUrl(picture.imageDataUrl);
    if (!decoded) throw new Error('Failed to load image');
    if (this.destroyed) return;
    if (!this.stage(decoded)) throw new Error('Failed to load image');
    this.resetLocalCaches();
    this.applyEffects(this.core.applyReference(picture.imageDataUrl));
  }

  /** The flattened sketch over white as a new canvas of the document's size. */
  compositeCanvas(): HTMLCanvasElement {
    const canvas = document.createElement('canvas');
    canvas.width = this.width;
    canvas.height = this.height;
    const ctx = canvas.getContext('2d');
    const flat = this.core.compositeCanvas();
    ctx?.putImageData(new ImageData(new Uint8ClampedArray(flat), this.width, this.height), 0, 0);
    return canvas;
  }

  async exportBlob(format: ExportFormat): Promise<Blob | null> {
    const flat = this.core.compositeCanvas();
    try {
      return await encodeExport(flat, this.width, this.height, format);
    } catch {
      return null;
    }
  }

  /** 320 px wide over white, JPEG at 0.6: the library's preview. */
  thumbnailDataUrl(): Promise<string> {
    const [w, h] = JSON.parse(this.core.previewSize(320)) as [number, number];
    const layers = this.layerList.map((l) => ({ handle: this.handles.get(l.id), visible: l.visible, opacity: l.opacity / 100 }));
    // The display's textures give the library preview in milliseconds; the
    // core's flatten of every full-size layer is the fallback.
    const fromGpu = layers.every((l) => l.handle)
      ? this.compositor.renderPreview(layers as Array<(typeof layers)[number] & { handle: LayerHandle }>, w, h)
      : null;
    return pixelsToDataUrl(fromGpu ?? this.core.preview(320), w, h, 'image/jpeg', 0.6);
  }

  /** At most 1920 px on the longest side, JPEG at 0.72: the shared still. */
  stillDataUrl(): Promise<string> {
    const [w, h] = JSON.parse(this.core.stillSize(1920)) as [number, number];
    return pixelsToDataUrl(this.core.still(1920), w, h, 'image/jpeg', 0.72);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.tools.dispose();
    if (this.raf !== null) cancelAnimationFrame(this.raf);
    this.raf = null;
    for (const handle of this.handles.values()) this.compositor.deleteLayer(handle);
    this.handles.clear();
    this.compositor.destroy();
    this.liquifyFace?.delete();
    this.thumbCanvas = null;
    this.blankPng = null;
    this.touchedLayers.clear();
    this.blankLayers.clear();
    this.documentHandle = null; // borrowed from the core: it goes with it
    this.core.destroy();
    this.core.delete();
    this.module = null;
    this.layerList = [];
    this.thumbnails.clear();
    this.encodedLayers.clear();
    this.referenceUrls.clear();
    // A worker that deflated a big layer keeps its heap until it ends.
    if (--SketchEngine.open === 0) releasePngWorkers();
  }

  // ---- live session: peers' events ----

  /**
   * The custom brushes peers' brush strokes may name: the session host's, then the
   * user's own. A stroke naming another brush is not drawn.
   */
  set collabBrushes(brushes: readonly CollabBrush[]) {
    const module = this.module;
    if (!module) return;
    const ids = new module.StringList();
    const definitions = new module.StringList();
    try {
      for (const brush of brushes) {
        ids.push_back(brush.id);
        definitions.push_back(JSON.stringify(brush.definition ?? {}));
      }
      this.core.setCollabBrushes(ids, definitions);
    } finally {
      ids.delete();
      definitions.delete();
    }
    for (const brush of brushes) {
      const tip = brush.tipImage;
      const view = tip ? this.core.brushTipStaging(tip.width, tip.height) : null;
      if (tip && view) view.set(tip.pixels);
      this.core.commitCollabBrushTip(brush.id, !!view);
    }
  }

  applyCollabStroke({ event, payload }: CollabMessage): void {
    this.tools.applyFrameEffects(this.core.applyCollabStroke(event as CollabEventName, JSON.stringify(payload ?? {})));
  }

  applyCollabFill(payload: Record<string, unknown>): void {
    this.applyEffects(this.core.applyCollabFill(JSON.stringify(payload ?? {})));
  }

  applyCollabText({ event, payload }: CollabMessage): void {
    this.applyEffects(this.core.applyCollabText(event as CollabEventName, JSON.stringify(payload ?? {})));
  }

  applyCollabShape({ event, payload }: CollabMessage): void {
    this.applyEffects(this.core.applyCollabShape(event as CollabEventName, JSON.stringify(payload ?? {})));
  }

  applyCollabLayer({ event, payload }: CollabMessage): Promise<void> {
    return this.applyWithPicture(event, payload, (e, p, withPicture) => this.core.applyCollabLayer(e, p, withPicture));
  }

  applyCollabHistory({ event, payload }: CollabMessage): Promise<void> {
    return this.applyWithPicture(event, payload, (e, p, withPicture) => this.core.applyCollabHistory(e, p, withPicture));
  }

  /**
   * A picture an event carries is decoded first; the event then applies at once, before
   * another decode can reuse the staging raster. One that does not decode applies
   * without it (the layer keeps its pixels).
   */
  private async applyWithPicture(
    event: string,
    payload: Record<string, unknown>,
    apply: (event: CollabEventName, payload: string, withPicture: boolean) => string,
  ): Promise<void> {
    const name = event as CollabEventName;
    const text = JSON.stringify(payload ?? {});
    const url = this.core.collabPictureUrl(name, text);
    let applied = false;
    if (url) {
      await this.decodeToStaging(url, () => this.destroyed, () => {
        this.applyEffects(apply(name, text, true));
        applied = true;
      });
    }
    if (!applied && !this.destroyed) this.applyEffects(apply(name, text, false));
  }

  // ---- effects ----

  private applyEffects(text: string, { quiet = false, blankNew = false }: { quiet?: boolean; blankNew?: boolean } = {}): void {
    const fx = JSON.parse(text) as CoreEffects;
    const metas = JSON.parse(this.core.layers()) as LayerMeta[];
    const present = new Set(metas.map((m) => m.id));
    for (const [id, handle] of this.handles) {
      if (present.has(id)) continue;
      this.compositor.deleteLayer(handle);
      this.handles.delete(id);
      this.thumbnails.delete(id);
      this.encodedLayers.delete(id);
    }
    const created = new Set<string>();
    for (const meta of metas) {
      if (this.handles.has(meta.id)) continue;
      this.handles.set(meta.id, this.compositor.createLayer(this.width, this.height));
      created.add(meta.id);
    }
    for (const id of this.blankLayers) if (!present.has(id)) this.blankLayers.delete(id);
    for (const id of this.touchedLayers) if (!present.has(id)) this.touchedLayers.delete(id);
    this.rebuildLayerList(metas);
    for (const id of fx.rasterize) this.rasterizeVectorLayer(id);
    for (const id of fx.uploads) {
      if (blankNew && created.has(id)) this.blankLayers.add(id);
      else this.uploadWhole(id);
    }
    for (const id of fx.thumbnails) this.updateThumbnail(id);
    if (fx.thumbnails.length) this.rebuildLayerList(metas);
    for (const event of fx.events) this.send(event);
    if (quiet) return;
    if (fx.layersChanged) this.onLayersChanged?.();
    if (fx.selectionChanged) this.onSelectionChanged?.();
    if (fx.historyChanged) this.onHistoryChanged?.();
    if (fx.dirty) this.onDirty?.();
    if (fx.render) this.requestRender();
  }

  private rebuildLayerList(metas: LayerMeta[]): void {
    this.layerList = metas.map((meta) => {
      const layer: Layer = {
        ...meta,
        handle: this.handles.get(meta.id) as LayerHandle,
        thumbnailUrl: this.thumbnails.get(meta.id) ?? '',
      };
      if (meta.referenceImage) {
        let url = this.referenceUrls.get(meta.id);
        if (url === undefined) {
          url = this.core.referenceDataUrl(meta.id);
          this.referenceUrls.set(meta.id, url);
        }
        layer.referenceImage = { ...meta.referenceImage, dataUrl: url };
      }
      return layer;
    });
  }

  private resetLocalCaches(): void {
    this.referenceUrls.clear();
    this.encodedLayers.clear();
    this.thumbnails.clear();
    this.touchedLayers.clear();
    this.blankLayers.clear();
  }

  /** The layer's pixels changed (or may have): its saved PNG and blankness no longer hold. */
  private touch(id: string): void {
    this.touchedLayers.add(id);
    this.blankLayers.delete(id);
  }

  /** One transparent layer as a PNG, encoded once per engine from zero rows rather than from the core. */
  private blankLayerPng(): Promise<string> {
    if (!this.blankPng) {
      // The bytes the core's filter gives an empty layer (the first row "None", the rest
      // "Up", all pixels zero), so the PNG equals the one it would encode.
      const stride = 1 + 4 * this.width;
      const rows = new Uint8Array(this.height * stride);
      for (let y = 1; y < this.height; y++) rows[y * stride] = 2;
      this.blankPng = encodeFilteredPng(rows, this.width, this.height);
      this.blankPng.catch(() => (this.blankPng = null));
    }
    return this.blankPng;
  }

  private uploadWhole(id: string): void {
    const handle = this.handles.get(id);
    const pixels = this.core.layerPixels(id);
    this.touch(id);
    if (handle && pixels) this.compositor.uploadFull(handle, pixels);
  }

  private updateThumbnail(id: string): void {
    if (this.blankLayers.has(id)) {
      this.blankThumbnail ??= this.drawThumbnail(id);
      if (this.blankThumbnail) this.thumbnails.set(id, this.blankThumbnail);
      return;
    }
    const url = this.drawThumbnail(id);
    if (url) this.thumbnails.set(id, url);
  }

  private drawThumbnail(id: string): string | null {
    const [w, h] = [THUMBNAIL_WIDTH, Math.max(1, Math.round((THUMBNAIL_WIDTH * this.height) / this.width))];
    if (!this.thumbCanvas) {
      this.thumbCanvas = document.createElement('canvas');
      this.thumbCanvas.width = w;
      this.thumbCanvas.height = h;
    }
    const ctx = this.thumbCanvas.getContext('2d');
    if (!ctx) return null;
    const pixels = this.core.thumbnail(id);
    ctx.clearRect(0, 0, w, h);
    ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), w, h), 0, 0);
    return this.thumbCanvas.toDataURL('image/png');
  }

  /** Redraws a text or shape layer from its record through the vector rasterizer, when one is set. */
  private rasterizeVectorLayer(id: string): void {
    const meta = this.layerList.find((l) => l.id === id);
    // Shapes are drawn by the core itself; only texts need the browser's glyphs.
    if (meta?.isShape) {
      this.document.rasterizeVectorLayer(id);
      this.uploadWhole(id);
      return;
    }
    if (!meta || !this.vectorRasterizer) return;
    const canvas = new OffscreenCanvas(this.width, this.height);
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    this.vectorRasterizer(meta, ctx);
    const image = ctx.getImageData(0, 0, this.width, this.height);
    this.core.staging(this.width, this.height)?.set(image.data);
    this.core.replaceLayerPixels(id);
    this.touch(id);
  }

  /**
   * Decodes a stored picture into the core's staging raster. PNGs are read
   * exactly (no canvas, so no premultiplied round trip); anything this reader
   * leaves alone goes through the browser. `draw` runs at once after staging,
   * before another decode can reuse the raster. False when nothing could be
   * decoded or the load was superseded (`stale`) meanwhile.
   */
  private async decodeToStaging(dataUrl: string, stale: () => boolean, draw: () => void): Promise<boolean> {
    const inflated = await inflatePngDataUrl(dataUrl).catch(() => null);
    if (stale()) return false;
    if (inflated) {
      const input = this.core.pngInput(1024 + inflated.rows.length);
      input.set(inflated.palette, 0);
      input.set(inflated.rows, 1024);
      if (this.core.pngUnfilter(inflated.width, inflated.height, inflated.colorType, inflated.bitDepth)) {
        draw();
        return true;
      }
    }
    const picture = await decodeDataUrl(dataUrl);
    if (!picture || stale()) return false;
    if (!this.stage(picture)) return false;
    draw();
    return true;
  }

  /** False when the picture is too large for the core to hold. */
  private stage(picture: DecodedPicture): boolean {
    const view = this.core.staging(picture.width, picture.height);
    view?.set(picture.pixels);
    return !!view;
  }

  /**
   * Events leave in the order they were made; one that carries a layer's
   * pixels copies them at once and waits only for the encoding.
   */
  private send(event: CoreEffects['events'][number]): void {
    const broadcast = this.broadcast;
    if (!broadcast) return;
    let pixels: Promise<string> | null = null;
    if (event.pixelsLayerId !== undefined) {
      const view = this.core.layerPixels(event.pixelsLayerId);
      pixels = view
        ? blobToDataUrlFromCanvas(canvasFromPixels(view, this.width, this.height))
        : Promise.resolve('');
    }
    this.sendQueue = this.sendQueue.then(async () => {
      const payload = { ...event.payload };
      if (pixels) payload.pixelsDataUrl = await pixels.catch(() => '');
      broadcast(event.name, payload);
    });
  }
}

async function blobToDataUrlFromCanvas(canvas: OffscreenCanvas): Promise<string> {
  return blobToDataUrl(await encodeCanvas(canvas, 'image/png'));
}

function parseOrNull<T>(text: string): T | null {
  return text ? (JSON.parse(text) as T) : null;
}

function newLayerId(): string {
  return `layer-${crypto.randomUUID()}`;
}

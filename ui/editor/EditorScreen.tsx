import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ExportFormat, Layer, SketchEngine } from '../engine';
import type { EditorLaunch } from '../library/editorLaunch';
import { clampedInteger, PrefKey, readGridSize, readPreference, writeGridSize, writePreference, writeShowGrid } from '../services/preferences';
import { saveSketch } from '../services/sketchStores';
import { isLocalSketchId } from '../services/sketches';
import { CanvasViewport } from './CanvasViewport';
import { EditorStore, initialEditorState, shownTool as shownToolOf, toolStateOf, useEditorState, type MirrorMode, type ToolState } from './editorStore';
import { savePicture } from './exportPicture';
import { AutosaveControl, ConfirmClear, MoreMenu, SaveButton, StabilizeControl, TitleField, ZoomControl } from './HeaderControls';
import { LayersPanel } from './LayersPanel';
import { initialAutosave, launchTitleOf, SaveController } from './saving';
import { isTypingTarget, matchShortcut, type ShortcutAction } from './shortcuts';
import { ToolRail } from './ToolRail';
import { brushCursor } from './brushCursor';
import { liquifyCalls, marqueeOf, selectionCalls } from './engineViews';
import { SelectionOverlay } from './selection/SelectionOverlay';
import type { SelectTool } from './tools/selectTool';
import { rgbCss } from './colour';
import { VectorBoxes } from './selection/VectorBoxes';
import { PathPreview } from './shapes/PathPreview';
import { ShapePreview } from './shapes/ShapePreview';
import { PathTool } from './tools/pathTool';
import type { ShapeTool } from './tools/shapeTool';
import { LiquifyPanel } from './liquify/LiquifyPanel';
import { LiquifyTool } from './liquify/liquifyTool';
import { maxBrushSize, type Tool } from './tools';
import { createTools, isToolAvailable, TOOL_DEFINITIONS } from './tools/index';
import { useEditorEngine, type EngineView } from './useEditorEngine';
import { selectedOfferedBrush, useOfferedBrushes } from './offeredBrushes';
import { useInstalledFonts, useInstalledUserFonts, userFontFromRow } from '../fonts';
import { decodeDataUrl, type DecodedPicture } from '../engine/pictures';
import { useViewportZoom } from './useViewportZoom';
import { setLeaveGuard } from '../app/window/leaveGuard';
import { isDesktopHost } from '../services/bridge';
import { userMessage } from './failures';
import { LeaveDialog, unsavedReason } from './LeaveDialog';
import { runOutMessage } from './useEditorEngine';
import { ShareDialog } from '../share/ShareDialog';
import { stillOf } from '../share/editorStill';
import { TextEditor, type UserFontChoice } from './text/TextEditor';
import { topmostTextAt, type TextEditing } from './text/textEditing';
import { installTextRendering } from './text/textRaster';
import { useLiveSession } from './live/useLiveSession';
import { useCollabEngine } from './live/useCollabEngine';
import { LiveHeaderControls, LiveInviteDialog } from './live/LiveControls';
import { RemoteCursors } from './live/RemoteCursors';
import { isActiveState } from './live/liveSessionController';
import { announceLiveExit } from '../live/liveExit';
import { userBrushFromRow } from '../brushes/brushRecords';

/** The engine reads the current tool's values at every stroke frame; they change together. */
function applyToolState(engine: SketchEngine, state: ToolState): void {
  engine.currentTool = state.tool;
  engine.colorRgb = state.colorRgb;
  engine.brushSize = state.brushSize;
  engine.opacity = state.opacity;
  engine.hardness = state.hardness;
}

/** The custom brush the next brush strokes use, or none; its tip picture follows once decoded. */
function chooseBrush(engine: SketchEngine, definition: Record<string, unknown> | null, id: string | null): void {
  engine.brushDefinition = definition;
  engine.brushId = id;
  engine.brushTipImage = null;
}

function setBrushTip(engine: SketchEngine, picture: DecodedPicture | null): void {
  engine.brushTipImage = picture;
}

/** Layers a load left out or could not decode: saving over the stored sketch would lose them. */
export function loadLosses(report: { droppedLayers: number; undecodedLayers: number } | null): number {
  return report ? report.droppedLayers + report.undecodedLayers : 0;
}

export function lossesNotice(count: number): string {
  const what = count === 1 ? '1 layer of this sketch could not be opened' : `${count} layers of this sketch could not be opened`;
  return `${what}. Auto-save is off so the saved sketch keeps them; press Save sketch only if you want to replace it with what you see.`;
}

export const AUTOSAVE_TIP = {
  account: 'Edits sync to the same library as the web app. Turn it off anytime.',
  computer: 'Edits are saved in your sketches folder on this computer. Turn it off anytime.',
} as const;

export const STABILIZE_RANGE = { min: 0, max: 100, fallback: 0 } as const;
export const STABILIZE_EVENT = 'stabilizeprefschange';

/** Where the pointer last was over the canvas, in document pixels (pastes land there). */
class PointSlot {
  private point: { x: number; y: number } | null = null;
  get(): { x: number; y: number } | null {
    return this.point;
  }
  set(point: { x: number; y: number }): void {
    this.point = point;
  }
}

/** A value read by handlers that outlive a render (the text being edited, the look of the next text). */
class ValueSlot<T> {
  constructor(private value: T) {}
  get(): T {
    return this.value;
  }
  set(value: T): void {
    this.value = value;
  }
}

/** The screen's engine for callbacks that outlive a render. */
class EngineSlot {
  private engine: SketchEngine | null = null;
  get(): SketchEngine | null {
    return this.engine;
  }
  set(engine: SketchEngine): void {
    this.engine = engine;
  }
  private lost = false;
  /** The core aborted: the engine must not be read again. */
  markLost(): void {
    this.lost = true;
  }
  isLost(): boolean {
    return this.lost;
  }
}

/** The screen's current tool switch, for tools made once that hand over to another tool. */
class ToolSwitch {
  private current: (tool: Tool) => void = () => {};
  choose(tool: Tool): void {
    this.current(tool);
  }
  set(choose: (tool: Tool) => void): void {
    this.current = choose;
  }
}

interface Props {
  launch: EditorLaunch;
  onBack: () => void;
}

const noView: EngineView = { layers: [], activeLayerId: '', canUndo: false, canRedo: false };

/** The editor for the text being edited, while its layer is there. */
function TextEditorFor({
  engine,
  editing,
  layers,
  zoom,
  fonts,
  onStyleChosen,
  onClose,
}: {
  engine: SketchEngine;
  editing: TextEditing;
  layers: readonly Layer[];
  zoom: number;
  fonts: readonly UserFontChoice[];
  onStyleChosen: (look: { bold: boolean; italic: boolean }) => void;
  onClose: () => void;
}) {
  const layer = layers.find((l) => l.id === editing.layerId);
  const gone = !layer?.isText || !layer.text;
  // A text removed under the editor (undo from the layers panel, a peer) ends the edit.
  useEffect(() => {
    if (gone) onClose();
  }, [gone, onClose]);
  if (!layer?.text) return null;
  return (
    <TextEditor
      key={editing.layerId}
      engine={engine}
      layer={{ ...layer, text: layer.text }}
      original={editing.original}
      selectAll={editing.selectAll}
      zoom={zoom}
      fonts={fonts}
      onStyleChosen={onStyleChosen}
      onClose={onClose}
    />
  );
}

export function EditorScreen({ launch, onBack }: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const viewportRef = useRef<HTMLDivElement>(null);
  const panHeld = useRef(false);
  const [lastPoint] = useState(() => new PointSlot());
  const [slot] = useState(() => new EngineSlot());
  const [, rerender] = useState(0);
  const refresh = useCallback(() => rerender((n) => n + 1), []);

  const storage = launch.sketchId && isLocalSketchId(launch.sketchId) ? 'computer' : launch.storage;
  const [saver] = useState(
    () =>
      new SaveController({
        isGuest: !!launch.isCollabGuest,
        storage,
        width: launch.width,
        height: launch.height,
        initialSketchId: launch.sketchId,
        launchTitle: launchTitleOf(launch.title),
        initialAutosave: initialAutosave(launch, readPreference),
        content: async () => {
          const engine = slot.get();
          if (!engine || slot.isLost()) throw new Error('Canvas not ready.');
          const [canvasJson, thumbnail] = await Promise.all([engine.serializeDocument(), engine.thumbnailDataUrl()]);
          return { canvasJson, thumbnail };
        },
        saveSketch,
        writeAutosave: (id, on) => writePreference(PrefKey.autosaveFor(id), on ? '1' : '0'),
        // An abort found while a save read the document was caught there; it
        // goes on to the screen's listener as any uncaught one would.
        onCoreLost: (failure) => window.dispatchEvent(new ErrorEvent('error', { error: failure, message: String(failure) })),
        onChange: refresh,
      }),
  );
  useEffect(() => () => saver.dispose(), [saver]);

  const [view, setView] = useState<EngineView>(noView);
  const onDirty = useCallback(() => saver.contentChanged(), [saver]);
  const [stabilize, setStabilize] = useState(() => clampedInteger(readPreference(PrefKey.stabilize), STABILIZE_RANGE));
  const [store] = useState(() => new EditorStore(initialEditorState(launch.width, launch.height)));
  const editor = useEditorState(store);
  const [notice, setNotice] = useState('');
  // Tools are made once; the tool switch they call is the latest one.
  const [toolSwitch] = useState(() => new ToolSwitch());
  // The inline text editor: at most one text is edited at a time. The ref lets
  // handlers that outlive a render see whether it is open.
  const [textEdit, setTextEditState] = useState<TextEditing | null>(null);
  const [textEditNow] = useState(() => new ValueSlot<TextEditing | null>(null));
  const setTextEdit = useCallback(
    (next: TextEditing | null) => {
      textEditNow.set(next);
      setTextEditState(next);
    },
    [textEditNow],
  );
  const [newTextLook] = useState(() => new ValueSlot({ bold: false, italic: false }));
  const openTextEditor = useCallback(
    (layerId: string, selectAll: boolean) => {
      const live = slot.get();
      const layer = live?.layers.find((l) => l.id === layerId);
      if (!live || !layer?.isText || !layer.text) return;
      if (live.selectedTextLayer?.id !== layerId) live.selectText(layerId);
      setTextEdit({ layerId, original: layer.text.content, selectAll });
    },
    [slot, setTextEdit],
  );
  const [tools] = useState(() =>
    createTools({
      selectMode: () => store.getState().selectMode,
      shapeSettings: () => {
        const s = store.getState();
        return { type: s.shapeType, color: rgbCss(s.main), lineWidth: s.settings.brushSize, cornerRadius: s.lastCornerRadius };
      },
      chooseTool: (tool) => toolSwitch.choose(tool),
      newTextStyle: () => ({ color: rgbCss(store.getState().main), ...newTextLook.get() }),
      editText: (layerId, selectAll = true) => openTextEditor(layerId, selectAll),
    }),
  );
  const [pathTool] = useState(
    () =>
      new PathTool({
        style: () => ({ color: rgbCss(store.getState().main), lineWidth: store.getState().settings.brushSize }),
        mirror: () => store.getState().mirror,
      }),
  );
  /** Leaves the Path tool, making an unfinished path open. */
  const endPath = useCallback(() => {
    if (!store.getState().pathOn) return;
    pathTool.commit(slot.get(), false, true);
    store.setPathOn(false);
  }, [store, pathTool, slot]);
  const onStarted = useCallback(
    (engine: SketchEngine) => {
      slot.set(engine);
      installTextRendering(engine);
      engine.setStabilizeAmount(clampedInteger(readPreference(PrefKey.stabilize), STABILIZE_RANGE));
      engine.setMirror(null, launch.width / 2, launch.height / 2);
    },
    [launch.width, launch.height, slot],
  );
  // The core is gone: nothing it holds can be saved any more, and the last
  // good save must stay as it is.
  const [lostMessage, setLostMessage] = useState('');
  const onLost = useCallback(() => {
    slot.markLost();
    const kept = !saver.sketchId ? 'nothing' : saver.unsaved ? 'lastSave' : 'everything';
    saver.halt();
    setLostMessage(runOutMessage(launch.width, launch.height, kept));
  }, [slot, saver, launch.width, launch.height]);
  // A document that lost layers on the way in is not saved over the stored one by itself.
  const [lossNotice, setLossNotice] = useState('');
  const onOpened = useCallback(
    (opened: SketchEngine) => {
      const losses = loadLosses(opened.lastLoadReport);
      if (losses === 0) return;
      saver.suspendAutosave();
      setLossNotice(lossesNotice(losses));
    },
    [saver],
  );
  const state = useEditorEngine({
    onOpened,
    onLost,
    canvas: canvasRef,
    width: launch.width,
    height: launch.height,
    canvasData: launch.canvasData,
    reference: launch.reference,
    onView: setView,
    onDirty,
    onStarted,
  });
  const engine = state.kind === 'ready' || state.kind === 'opening' ? state.engine : null;

  // Leaving with changes no save has stored asks first: Back, the window's
  // close and signing out all come through here.
  const [leaveAsk, setLeaveAsk] = useState<{ reason: string; answer: (leave: boolean) => void } | null>(null);
  const mayLeaveEditor = useCallback(async (): Promise<boolean> => {
    if (saver.stopped || launch.isCollabGuest) return true;
    if (saver.unsaved) await saver.flush();
    if (!saver.unsaved || saver.stopped) return true;
    return new Promise<boolean>((resolve) => {
      setLeaveAsk({
        reason: unsavedReason(saver.status, saver.autosave),
        answer: (leave) => {
          setLeaveAsk(null);
          resolve(leave);
        },
      });
    });
  }, [saver, launch.isCollabGuest]);
  useEffect(() => setLeaveGuard(mayLeaveEditor), [mayLeaveEditor]);
  useEffect(() => {
    // Outside the desktop host a reload or a closed tab is the way out.
    if (isDesktopHost()) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!saver.unsaved || saver.stopped) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [saver]);
  // An unanswered save goes again as soon as the browser says the network is back.
  useEffect(() => {
    const onOnline = () => saver.retryNow();
    window.addEventListener('online', onOnline);
    return () => window.removeEventListener('online', onOnline);
  }, [saver]);

  // A guest draws with the host's brushes and fonts, which the session brings, so that
  // every peer can repeat its strokes and texts; it never loads its own.
  const guest = !!launch.isCollabGuest;
  const ownBrushes = useOfferedBrushes(!guest);
  const [hostBrushes] = useState(() => (launch.hostBrushes ?? []).map(userBrushFromRow));
  const offeredBrushes = guest ? hostBrushes : ownBrushes;
  const getEngine = useCallback(() => (slot.isLost() ? null : slot.get()), [slot]);
  const ownFonts = useInstalledUserFonts(getEngine, !guest);
  const [hostFonts] = useState(() => (launch.hostFonts ?? []).map(userFontFromRow));
  useInstalledFonts(getEngine, guest ? hostFonts : null);
  const fontChoices = useMemo(() => (guest ? hostFonts : (ownFonts ?? [])).map((f) => ({ id: f.id, name: f.name })), [guest, hostFonts, ownFonts]);
  const selectedBrush = selectedOfferedBrush(offeredBrushes, editor.brushChoice);
  const [tip, setTip] = useState(!launch.sketchId && saver.autosave);
  const [confirmClear, setConfirmClear] = useState(false);
  const [zoomOpen, setZoomOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [shareId, setShareId] = useState<string | null>(null);
  const [leaving, setLeaving] = useState(false);

  // Computer sketches can neither host nor join.
  const { controller: liveController, state: live } = useLiveSession({
    sketchId: () => saver.sketchId,
    enabled: storage !== 'computer',
    initialSession: launch.initialLiveSession ?? null,
    save: () => saver.save(),
  });
  const liveActive = isActiveState(live);
  useCollabEngine({
    engine,
    opened: state.kind === 'ready',
    controller: liveController,
    active: liveActive,
    userId: live.currentUserId,
    brushes: offeredBrushes,
  });
  // A guest has nothing to do here once the session is over for them.
  const guestOut = !!launch.isCollabGuest && (live.removedFromSession || live.session?.status === 'ended');
  useEffect(() => {
    if (!guestOut) return;
    if (live.exitReason === 'removed' || live.exitReason === 'ended') announceLiveExit(live.exitReason);
    onBack();
  }, [guestOut, live.exitReason, onBack]);
  const zoom = useViewportZoom(viewportRef, launch.width, launch.height);

  const active = view.layers.find((l) => l.id === view.activeLayerId);
  const onlySelect = !!(active && (active.isText || active.isShape || active.isReference));
  const shownTool: Tool = shownToolOf(editor, onlySelect);
  const toolState = toolStateOf(editor, shownTool);
  const { colorRgb, brushSize, opacity, hardness } = toolState;

  useEffect(() => {
    if (!engine) return;
    applyToolState(engine, { tool: shownTool, colorRgb, brushSize, opacity, hardness });
    // the colour is compared by value: a new triple for the same colour changes nothing
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine, shownTool, colorRgb.join(), brushSize, opacity, hardness]);

  useEffect(() => {
    if (!engine) return;
    chooseBrush(engine, selectedBrush?.settings ?? null, selectedBrush?.id ?? null);
    if (selectedBrush?.settings.tipShape !== 'image') return;
    // The stamp decodes in the background; a brush chosen meanwhile keeps its own tip.
    let current = true;
    void decodeDataUrl(selectedBrush.imageTextureDataUrl).then((picture) => {
      if (current) setBrushTip(engine, picture);
    });
    return () => {
      current = false;
    };
  }, [engine, selectedBrush]);

  const [liquifyTool] = useState(
    () =>
      new LiquifyTool({
        settings: () => store.getState().liquify.settings,
      }),
  );
  useEffect(() => () => liquifyTool.dispose(), [liquifyTool]);
  /** Any open stroke is recorded and the reconstruction baselines are forgotten. */
  const stopLiquify = useCallback(() => {
    if (!store.getState().liquify.on) return;
    liquifyTool.stop();
    liquifyCalls(slot.get())?.clearLiquifySession();
    store.setLiquify({ on: false, panelShown: false });
  }, [store, liquifyTool, slot]);
  const toggleLiquify = () => {
    const { on, panelShown } = store.getState().liquify;
    if (on && !panelShown) store.setLiquify({ panelShown: true });
    else if (on) stopLiquify();
    else {
      endPath();
      const calls = liquifyCalls(engine);
      // Before the engine has started there is nothing to liquify.
      if (!calls) return;
      calls.captureLiquifyBaseline();
      store.setLiquify({ on: true, panelShown: true });
    }
  };
  // Liquify works on pixels: a text, shape or reference layer becoming active ends it.
  useEffect(() => {
    if (!onlySelect) return;
    stopLiquify();
    endPath();
    if (store.getState().panel === 'shapes') store.setPanel(null);
  }, [onlySelect, stopLiquify, endPath, store]);
  const togglePath = () => {
    if (store.getState().pathOn) {
      endPath();
      return;
    }
    stopLiquify();
    store.setPathOn(true);
  };

  const chooseTool = useCallback(
    (next: Tool) => {
      if (!isToolAvailable(next) || (onlySelect && next !== 'select')) return;
      stopLiquify();
      endPath();
      // Leaving Select drops a floating selection back in, its outline kept to clip drawing.
      const live = slot.get();
      if (next !== 'select' && live && marqueeOf(live)) live.activateDrawingSelection();
      if (next !== 'select' && live?.selectedTextLayer) live.commitTextSelection();
      if (next !== 'select' && live?.selectedShapeLayer) live.commitShapeSelection();
      store.chooseTool(next);
    },
    [onlySelect, store, stopLiquify, endPath, slot],
  );
  useEffect(() => toolSwitch.set(chooseTool), [toolSwitch, chooseTool]);

  const swapColours = useCallback(() => store.swapColours(), [store]);

  const runShortcut = (action: ShortcutAction) => {
    const e = slot.get();
    switch (action.kind) {
      case 'undo':
        e?.undo();
        break;
      case 'redo':
        e?.redo();
        break;
      case 'swapColours':
        swapColours();
        break;
      case 'tool':
        chooseTool(action.tool);
        break;
      case 'zoom':
        zoom.zoomKey(action.to);
        break;
      case 'copy':
        selectionCalls(e)?.copySelection();
        break;
      case 'paste': {
        const at = lastPoint.get() ?? { x: launch.width / 2, y: launch.height / 2 };
        selectionCalls(e)?.pasteSelection(at.x, at.y);
        break;
      }
      case 'duplicate':
        selectionCalls(e)?.duplicateSelection();
        break;
      case 'mirrorSelection':
        selectionCalls(e)?.mirrorSelection(action.direction);
        break;
      case 'commitMarquee':
        selectionCalls(e)?.commitMarquee();
        break;
      case 'escape': {
        const editing = textEditNow.get();
        if (editing) {
          e?.cancelTextEdit(editing.layerId, editing.original);
          setTextEdit(null);
        } else if (marqueeOf(e)) selectionCalls(e)?.commitMarquee();
        else if (e?.selectedTextLayer) e.commitTextSelection();
        else if (e?.selectedShapeLayer) e.commitShapeSelection();
        else selectionCalls(e)?.clearDrawingSelection();
        break;
      }
      case 'deleteMarquee':
        selectionCalls(e)?.deleteMarquee();
        break;
      case 'commitPath':
        pathTool.commit(e, false, action.addPlacing);
        break;
      case 'commitShape':
        e?.commitShapeSelection();
        break;
      case 'removeSelectedLayer': {
        // The last layer of a sketch is never removed.
        const selected = e?.selectedTextLayer ?? e?.selectedShapeLayer;
        if (e && selected && e.layers.length > 1) e.removeLayer(selected.id);
        break;
      }
      default:
        // text, shape and path actions arrive with those tools
        break;
    }
  };
  const shortcutRef = useRef(runShortcut);
  useEffect(() => {
    shortcutRef.current = runShortcut;
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.code === 'Space') panHeld.current = true;
      if (isTypingTarget(event.target)) return;
      const e = slot.get();
      const active = e?.activeLayer;
      const onlySelectNow = !!(active && (active.isText || active.isShape || active.isReference));
      const match = matchShortcut(event, {
        pathActive: store.getState().pathOn,
        hasMarquee: !!marqueeOf(e ?? null),
        hasSelectedShape: !!e?.selectedShapeLayer,
        hasSelectedText: !!e?.selectedTextLayer,
        toolAvailable: (tool) => isToolAvailable(tool) && (!onlySelectNow || tool === 'select'),
      });
      if (!match) return;
      if (match.preventDefault) event.preventDefault();
      shortcutRef.current(match.action);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.code === 'Space') panHeld.current = false;
    };
    const onBlur = () => {
      panHeld.current = false;
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('blur', onBlur);
    };
  }, [slot, store]);

  // A mouse press outside the canvas, other than on the screen's bars and
  // panels or the selection's own controls, drops a floating selection in.
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (event.pointerType !== 'mouse' || !(event.target instanceof Element)) return;
      if (event.target.closest('[data-canvas-frame], [data-editor-panel], [data-selection-control], [role="menu"], [role="dialog"]')) return;
      const live = slot.get();
      if (marqueeOf(live)) selectionCalls(live)?.commitMarquee();
      if (live?.selectedShapeLayer) live.commitShapeSelection();
      if (!textEditNow.get() && live?.selectedTextLayer) live.commitTextSelection();
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [slot, textEditNow]);

  const setMirror = (mode: Exclude<MirrorMode, null>) => {
    const next = store.toggleMirror(mode);
    engine?.setMirror(next.mode, next.x, next.y);
  };
  const moveMirrorOrigin = (x: number, y: number) => {
    const next = store.moveMirrorOrigin(x, y);
    engine?.setMirror(next.mode, next.x, next.y);
  };

  const changeStabilize = (amount: number) => {
    const clamped = Math.min(100, Math.max(0, Math.round(amount)));
    setStabilize(clamped);
    writePreference(PrefKey.stabilize, String(clamped));
    window.dispatchEvent(new Event(STABILIZE_EVENT));
    engine?.setStabilizeAmount(clamped);
  };

  const exportAs = async (format: ExportFormat) => {
    if (!engine) return;
    try {
      const blob = await engine.exportBlob(format);
      if (!blob) throw new Error('Could not export the sketch.');
      await savePicture(blob, saver.title, format);
    } catch (failure) {
      setNotice(userMessage(failure, 'Could not export the sketch.'));
    }
  };

  const goBack = async () => {
    setLeaving(true);
    if (await mayLeaveEditor()) onBack();
    else setLeaving(false);
  };

  const maxSize = maxBrushSize(shownTool);
  const header = (
    <header data-editor-panel className="flex h-12 shrink-0 items-center gap-1 border-b border-neutral-200 bg-white px-2">
      <button type="button" aria-label="Back to library" title="Back to library" disabled={leaving} onClick={() => void goBack()} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
        <i className="fi fi-rr-angle-left" />
      </button>
      <TitleField title={saver.title} onTitle={(title) => saver.setTitle(title)} />
      <span className="rounded-full bg-neutral-100 px-2 py-0.5 text-xs text-neutral-600">{storage === 'computer' ? 'Local' : 'Cloud'}</span>
      {storage !== 'computer' && <LiveHeaderControls controller={liveController} state={live} />}
      <div className="mx-2 h-6 w-px bg-neutral-200" />
      <button type="button" aria-label="Undo" title="Undo (Ctrl+Z)" disabled={!view.canUndo} onClick={() => engine?.undo()} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100 disabled:opacity-35">
        <i className="fi fi-rr-undo" />
      </button>
      <button type="button" aria-label="Redo" title="Redo (Ctrl+Y)" disabled={!view.canRedo} onClick={() => engine?.redo()} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100 disabled:opacity-35">
        <i className="fi fi-rr-redo" />
      </button>
      <button type="button" aria-label="Clear Canvas" title="Clear Canvas" disabled={!engine} onClick={() => setConfirmClear(true)} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
        <i className="fi fi-rr-trash" />
      </button>
      <span className="ml-2 text-xs tabular-nums text-neutral-500">
        {launch.width} × {launch.height}
      </span>
      <div className="flex-1" />
      <StabilizeControl amount={stabilize} onAmount={changeStabilize} />
      {!launch.isCollabGuest && (
        <AutosaveControl
          on={saver.autosave}
          tip={tip}
          tipText={AUTOSAVE_TIP[storage]}
          onToggle={() => {
            saver.setAutosave(!saver.autosave);
            setTip(false);
          }}
          onDismissTip={() => setTip(false)}
        />
      )}
      <SaveButton
        status={saver.status}
        saving={saver.saving}
        ready={state.kind === 'ready' && !saver.stopped}
        onSave={() => void saver.save()}
      />
      <MoreMenu
        width={launch.width}
        height={launch.height}
        showGrid={editor.showGrid}
        gridSize={editor.gridSize}
        onExport={(format) => void exportAs(format)}
        onShare={() =>
          void (saver.sketchId ? Promise.resolve(saver.sketchId) : saver.save()).then((id) => {
            setShareId(id);
            setShareOpen(true);
          })
        }
        onToggleGrid={() => {
          writeShowGrid(!editor.showGrid);
          store.setGrid(!editor.showGrid, editor.gridSize);
        }}
        onGridSize={(size) => {
          writeGridSize(size);
          store.setGrid(editor.showGrid, readGridSize());
        }}
      />
      {saver.status === 'error' && (
        <span role="alert" title={saver.errorText} className="max-w-48 truncate text-xs text-red-600">
          {saver.errorText}
        </span>
      )}
      {saver.status === 'offline' && (
        <span role="status" title={saver.errorText} className="flex max-w-56 items-center gap-1 truncate text-xs text-amber-700">
          <i aria-hidden="true" className="fi fi-rr-cloud-disabled" />
          Offline
          <span className="sr-only">. {saver.errorText}</span>
        </span>
      )}
      <ZoomControl
        zoom={zoom.zoom}
        locked={zoom.locked}
        open={zoomOpen}
        onOpen={setZoomOpen}
        onLock={zoom.setLocked}
        onZoom={(z) => zoom.zoomTo(z)}
      />
    </header>
  );

  return (
    <main className="flex min-h-0 flex-1 flex-col bg-neutral-100" data-testid="editor-screen">
      {header}
      <div className="flex min-h-0 flex-1">
        <ToolRail
          tool={shownTool}
          lastDrawingTool={editor.lastDrawingTool}
          onlySelect={onlySelect}
          selectMode={editor.selectMode}
          panel={editor.panel}
          onPanel={(next) => {
            // Closing the picker ends its interaction: a selected shape's new colour is one undo step.
            if (editor.panel === 'picker' && next !== 'picker' && slot.get()?.selectedShapeLayer) slot.get()?.commitVectorTransform();
            store.setPanel(next);
          }}
          onTool={chooseTool}
          brushes={offeredBrushes}
          brushId={selectedBrush?.id ?? null}
          onBrush={(id) => {
            store.setBrushChoice(id);
            chooseTool('brush');
          }}
          onSelectMode={(mode) => store.setSelectMode(mode)}
          mirrorMode={editor.mirror.mode}
          onMirror={setMirror}
          liquifyOn={editor.liquify.on}
          onLiquify={toggleLiquify}
          main={editor.main}
          secondary={editor.secondary}
          onSwap={swapColours}
          onPick={(hex) => {
            store.setMain(hex);
            const shape = slot.get()?.selectedShapeLayer;
            if (shape) slot.get()?.updateShape(shape.id, { color: rgbCss(hex) });
          }}
          settings={{ ...editor.settings, brushSize: Math.min(editor.settings.brushSize, maxSize) }}
          maxSize={maxSize}
          zoom={zoom.zoom}
          onSettings={(next) => store.setSettings(next)}
          sliderPopover={editor.sliderPopover}
          onSliderPopover={(key) => store.setSliderPopover(key)}
          shapeType={editor.shapeType}
          onShapeType={(type) => store.setShapeType(type)}
          pathOn={editor.pathOn}
          onPath={togglePath}
        />
        <div className="relative flex min-h-0 min-w-0 flex-1">
          <CanvasViewport
            engine={state.kind === 'ready' ? engine : null}
            display={engine}
            canvasRef={canvasRef}
            viewportRef={viewportRef}
            width={launch.width}
            height={launch.height}
            view={zoom}
            canvasTool={editor.liquify.on ? liquifyTool : editor.pathOn ? pathTool : tools[shownTool]}
            cursor={
              editor.liquify.on
                ? brushCursor(editor.liquify.settings.size, zoom.zoom)
                : editor.pathOn
                  ? { kind: 'css', css: 'crosshair' }
                  : TOOL_DEFINITIONS[shownTool].cursor({ brushSize: editor.settings.brushSize, zoom: zoom.zoom, selectMode: editor.selectMode })
            }
            showGrid={editor.showGrid}
            gridSize={editor.gridSize}
            mirror={editor.mirror}
            onMirrorOrigin={moveMirrorOrigin}
            panHeld={panHeld}
            onPointerDocument={(p) => {
              lastPoint.set(p);
              if (liveActive) liveController.trackCursor(p.x, p.y);
            }}
            underlays={liveActive && <RemoteCursors cursors={live.remoteCursors} zoom={zoom.zoom} />}
            onPrimaryPress={() => {
              const live = slot.get();
              if (live?.selectedShapeLayer) live.commitShapeSelection();
              if (marqueeOf(live)) selectionCalls(live)?.commitMarquee();
            }}
            pressBlocked={() => textEditNow.get() !== null}
            onDoubleClickDocument={(p) => {
              const live = slot.get();
              if (live && editor.pathOn) return pathTool.doubleClick(live);
              if (!live || textEditNow.get() || shownTool !== 'select') return;
              const hit = topmostTextAt(live, p);
              if (hit) openTextEditor(hit, true);
            }}
            boxOverlays={
              engine && (
                <>
                  <ShapePreview tool={tools.shape as ShapeTool} zoom={zoom.zoom} width={launch.width} height={launch.height} />
                  <SelectionOverlay tool={tools.select as SelectTool} calls={selectionCalls(engine)} layers={view.layers} zoom={zoom.zoom} width={launch.width} height={launch.height} />
                  <PathPreview tool={pathTool} zoom={zoom.zoom} width={launch.width} height={launch.height} />
                  <VectorBoxes
                    engine={engine}
                    layers={view.layers}
                    activeLayerId={view.activeLayerId}
                    marquee={marqueeOf(engine)}
                    zoom={zoom.zoom}
                    width={launch.width}
                    height={launch.height}
                    onCornerRadius={(r) => store.setLastCornerRadius(r)}
                  />
                  {textEdit && <TextEditorFor engine={engine} editing={textEdit} layers={view.layers} zoom={zoom.zoom} fonts={fontChoices} onStyleChosen={(look) => newTextLook.set(look)} onClose={() => setTextEdit(null)} />}
                </>
              )
            }
            scrollLocked={zoomOpen}
          />
          {editor.liquify.on && editor.liquify.panelShown && editor.panel !== 'utility' && (
            <LiquifyPanel
              settings={editor.liquify.settings}
              onSettings={(patch) => store.setLiquifySettings(patch)}
              onHide={() => store.setLiquify({ panelShown: false })}
            />
          )}
          {state.kind === 'opening' && (
            <div role="status" className="absolute inset-0 z-20 grid place-items-center bg-neutral-100/90 text-sm text-neutral-600">
              Opening sketch…
            </div>
          )}
          {state.kind === 'failed' && (
            <div role="alert" aria-labelledby="editor-failure-title" className="absolute inset-0 z-20 grid place-items-center bg-neutral-100 p-8 text-center">
              <div>
                <p id="editor-failure-title" className="text-base font-semibold">This sketch cannot be shown</p>
                <p className="mt-2 text-sm text-neutral-600">{state.message}</p>
              </div>
            </div>
          )}
          {state.kind === 'lost' && (
            <div role="alert" aria-labelledby="editor-lost-title" className="absolute inset-0 z-20 grid place-items-center bg-neutral-100 p-8 text-center">
              <div className="max-w-md">
                <p id="editor-lost-title" className="text-base font-semibold">This sketch ran out of memory</p>
                <p className="mt-2 text-sm text-neutral-600">{lostMessage}</p>
              </div>
            </div>
          )}
        </div>
        {engine && <LayersPanel engine={engine} layers={view.layers} activeLayerId={view.activeLayerId} />}
      </div>
      {leaveAsk && <LeaveDialog reason={leaveAsk.reason} onKeep={() => leaveAsk.answer(false)} onLeave={() => leaveAsk.answer(true)} />}
      {lossNotice && (
        <div role="alert" aria-label="Some layers could not be opened" className="fixed bottom-4 left-1/2 z-50 flex max-w-xl -translate-x-1/2 items-start gap-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900 ring-1 ring-amber-300">
          <span>{lossNotice}</span>
          <button type="button" className="shrink-0 underline" onClick={() => setLossNotice('')}>
            OK
          </button>
        </div>
      )}
      {confirmClear && (
        <ConfirmClear
          onCancel={() => setConfirmClear(false)}
          onClear={() => {
            setConfirmClear(false);
            engine?.clearAll();
          }}
        />
      )}
      {notice && (
        <div role="status" className="fixed bottom-4 left-1/2 z-50 -translate-x-1/2 rounded-lg bg-neutral-900 px-3 py-2 text-sm text-white">
          {notice}
          <button type="button" className="ml-3 underline" onClick={() => setNotice('')}>
            OK
          </button>
        </div>
      )}
      {storage !== 'computer' && <LiveInviteDialog controller={liveController} state={live} title={saver.title} />}
      <ShareDialog open={shareOpen} onClose={() => setShareOpen(false)} sketchId={saver.sketchId ?? shareId} title={saver.title} isLocal={storage === 'computer'} makeStill={() => stillOf(engine)} />
    </main>
  );
}

// The editor's own state (tool, colours, per-tool settings, panels, mirror,
// liquify) in one small store: the screen and its panels read a snapshot and
// change it only through these actions, so every rule about switching tools
// lives in one place instead of in a scatter of hooks.
import { useSyncExternalStore } from 'react';
import type { MirrorMode } from '../engine/drawingTools';
import { readGridSize, readShowGrid } from '../services/preferences';
import { hexToRgb } from './colour';
import { defaultLiquifySettings, type LiquifySettings } from './liquify/settings';
import type { ShapeType } from './shapes/shapeGeometry';
import type { SelectMode } from './tools/definition';
import type { SliderKey } from './ToolSliders';
import type { RailPanel } from './ToolRail';
import { defaultToolRecords, isDrawingTool, maxBrushSize, switchToolSettings, type Tool, type ToolRecords, type ToolSettings } from './tools';

export type { MirrorMode };

export interface Mirror {
  mode: MirrorMode;
  x: number;
  y: number;
}

/** Everything the engine reads while a stroke is drawn, handed over in one piece. */
export interface ToolState {
  tool: Tool;
  colorRgb: [number, number, number];
  brushSize: number;
  /** 0–1, as the engine blends. */
  opacity: number;
  hardness: number;
}

export interface LiquifyState {
  on: boolean;
  panelShown: boolean;
  settings: LiquifySettings;
}

export interface EditorState {
  tool: Tool;
  lastDrawingTool: Tool;
  selectMode: SelectMode;
  /** The custom brush the user picked; the offered list decides what is really selected. */
  brushChoice: string | null;
  records: ToolRecords;
  settings: ToolSettings;
  main: string;
  secondary: string;
  panel: RailPanel;
  sliderPopover: SliderKey | null;
  showGrid: boolean;
  gridSize: number;
  mirror: Mirror;
  liquify: LiquifyState;
  // Shapes and paths
  shapeType: ShapeType;
  /** The corner radius the last shape used; the next one starts with it. */
  lastCornerRadius: number;
  pathOn: boolean;
}

export function initialEditorState(width: number, height: number): EditorState {
  return {
    tool: 'pen',
    lastDrawingTool: 'pen',
    selectMode: 'rect',
    brushChoice: null,
    records: defaultToolRecords(),
    settings: defaultToolRecords().pen,
    main: '#000000',
    secondary: '#ffffff',
    panel: null,
    sliderPopover: null,
    showGrid: readShowGrid(),
    gridSize: readGridSize(),
    mirror: { mode: null, x: width / 2, y: height / 2 },
    liquify: { on: false, panelShown: false, settings: defaultLiquifySettings() },
    shapeType: 'rect',
    lastCornerRadius: 0,
    pathOn: false,
  };
}

/** The tool the canvas really uses: only Select works on text, shape and reference layers. */
export function shownTool(state: EditorState, onlySelect: boolean): Tool {
  return onlySelect ? 'select' : state.tool;
}

export function toolStateOf(state: EditorState, tool: Tool): ToolState {
  const { settings } = state;
  return {
    tool,
    colorRgb: hexToRgb(state.main),
    brushSize: Math.min(settings.brushSize, maxBrushSize(tool)),
    opacity: settings.opacity / 100,
    hardness: settings.hardness,
  };
}

export class EditorStore {
  private state: EditorState;
  private readonly listeners = new Set<() => void>();

  constructor(initial: EditorState) {
    this.state = initial;
  }

  readonly getState = (): EditorState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<EditorState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** The old tool keeps what its sliders showed; the new one gets its own record back. */
  chooseTool(next: Tool): void {
    const { tool, records, settings, panel } = this.state;
    if (next === tool) return;
    const switched = switchToolSettings(records, tool, next, settings);
    this.set({
      tool: next,
      records: switched.records,
      settings: switched.settings,
      lastDrawingTool: isDrawingTool(next) ? next : this.state.lastDrawingTool,
      panel: next === 'shape' ? panel : next !== 'select' || panel !== 'select' ? null : panel,
    });
  }

  setSelectMode(selectMode: SelectMode): void {
    this.set({ selectMode });
  }

  setBrushChoice(brushChoice: string | null): void {
    this.set({ brushChoice });
  }

  setSettings(settings: ToolSettings): void {
    this.set({ settings });
  }

  setMain(main: string): void {
    this.set({ main });
  }

  swapColours(): void {
    this.set({ main: this.state.secondary, secondary: this.state.main });
  }

  /** Opening a rail panel closes an open slider popover. */
  setPanel(panel: RailPanel): void {
    this.set(panel ? { panel, sliderPopover: null } : { panel });
  }

  /** Opening a slider popover closes the rail's panels. */
  setSliderPopover(sliderPopover: SliderKey | null): void {
    this.set(sliderPopover ? { sliderPopover, panel: null } : { sliderPopover });
  }

  setGrid(showGrid: boolean, gridSize: number): void {
    this.set({ showGrid, gridSize });
  }

  /** Choosing the current mirror mode again turns mirroring off. */
  toggleMirror(mode: Exclude<MirrorMode, null>): Mirror {
    const { mirror } = this.state;
    const next = { ...mirror, mode: mirror.mode === mode ? null : mode };
    this.set({ mirror: next });
    return next;
  }

  moveMirrorOrigin(x: number, y: number): Mirror {
    const next = { ...this.state.mirror, x, y };
    this.set({ mirror: next });
    return next;
  }

  setLiquify(patch: Partial<LiquifyState>): void {
    this.set({ liquify: { ...this.state.liquify, ...patch } });
  }

  setShapeType(shapeType: ShapeType): void {
    this.set({ shapeType });
  }

  setLastCornerRadius(lastCornerRadius: number): void {
    this.set({ lastCornerRadius: Math.max(0, Math.round(lastCornerRadius)) });
  }

  setPathOn(pathOn: boolean): void {
    this.set({ pathOn });
  }

  setLiquifySettings(patch: Partial<LiquifySettings>): void {
    const { liquify } = this.state;
    this.set({ liquify: { ...liquify, settings: { ...liquify.settings, ...patch } } });
  }
}

export function useEditorState(store: EditorStore): EditorState {
  return useSyncExternalStore(store.subscribe, store.getState);
}

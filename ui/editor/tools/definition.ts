// A tool as the rail, the keyboard and the viewport know it.
import type { BrushCursor } from '../brushCursor';
import type { ShapeStyle, ShapeType } from '../shapes/shapeGeometry';
import type { Tool } from '../tools';
import type { CanvasTool } from './types';

export type SelectMode = 'rect' | 'lasso';

/** What a cursor depends on; the viewport recomputes it when any of these change. */
export interface CursorInput {
  brushSize: number;
  zoom: number;
  selectMode: SelectMode;
}

/** A drawn brush outline, or a plain CSS cursor keyword. */
export type ToolCursor = BrushCursor | { kind: 'css'; css: string };

/** What tools may ask of the screen that holds them. */
export interface ToolEnvironment {
  selectMode(): SelectMode;
  /** The engine lacks the operations a gesture needs. */
  // Shapes and paths
  /** What a new shape is made of: the panel's type, the main colour, the tool's size, the last corner radius. */
  shapeSettings(): ShapeStyle & { type: ShapeType };
  /** Switches tools as the rail would (a finished shape hands over to Select). */
  chooseTool(tool: Tool): void;
  // Texts
  /** The look a new text takes: the main colour as CSS, and the last bold and italic chosen. */
  newTextStyle?(): { color: string; bold: boolean; italic: boolean };
  /** Opens the inline editor on a text layer: its content all selected, or the caret at its end. */
  editText?(layerId: string, selectAll?: boolean): void;
}

export interface ToolDefinition {
  id: Tool;
  label: string;
  /** The letter that chooses it (either case, without Ctrl or Cmd). */
  key: string;
  /** Whether its canvas side exists; the others show on the rail as coming soon. */
  available: boolean;
  cursor(input: CursorInput): ToolCursor;
  /** A fresh tool object: one per screen, so press state never leaks between sketches. */
  create(env: ToolEnvironment): CanvasTool;
}

export const arrow: ToolCursor = { kind: 'css', css: 'default' };

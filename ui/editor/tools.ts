// Tools, their per-tool size/opacity/hardness records and the rules for
// switching between them. Records are seeded at every open, never stored.

export type Tool = 'select' | 'pen' | 'pencil' | 'eraser' | 'fill' | 'brush' | 'text' | 'shape';
export type DrawingTool = 'pen' | 'pencil' | 'brush';

export interface ToolSettings {
  brushSize: number;
  opacity: number;
  hardness: number;
}

export type ToolRecords = Record<Tool, ToolSettings>;

const SIZES: Record<Tool, number> = { select: 6, pen: 6, pencil: 12, eraser: 30, fill: 6, brush: 24, text: 32, shape: 4 };

export function defaultToolRecords(): ToolRecords {
  const records = {} as ToolRecords;
  for (const tool of Object.keys(SIZES) as Tool[]) records[tool] = { brushSize: SIZES[tool], opacity: 100, hardness: 100 };
  return records;
}

export function maxBrushSize(tool: Tool): number {
  return tool === 'pencil' ? 50 : 150;
}

export function isDrawingTool(tool: Tool): tool is DrawingTool {
  return tool === 'pen' || tool === 'pencil' || tool === 'brush';
}

/** Tools that paint strokes on the active layer (and show the brush cursor). */
export function isStrokeTool(tool: Tool): boolean {
  return isDrawingTool(tool) || tool === 'eraser';
}

/** The old tool keeps what the sliders showed; the new one gets its own record back. */
export function switchToolSettings(
  records: ToolRecords,
  from: Tool,
  to: Tool,
  current: ToolSettings,
): { records: ToolRecords; settings: ToolSettings } {
  if (from === to) return { records, settings: current };
  const next = { ...records, [from]: { ...current } };
  const loaded = next[to];
  return { records: next, settings: { ...loaded, brushSize: Math.min(loaded.brushSize, maxBrushSize(to)) } };
}

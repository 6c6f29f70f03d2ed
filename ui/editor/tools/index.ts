// The tools the rail offers, by identifier; the keyboard finds them by letter.
import type { Tool } from '../tools';
import type { ToolDefinition, ToolEnvironment } from './definition';
import { fillTool } from './fillTool';
import { selectTool } from './selectTool';
import { shapeTool } from './shapeTool';
import { brushTool, eraserTool, pencilTool, penTool } from './strokeTool';
import { textTool } from './textTool';
import type { CanvasTool } from './types';

export const TOOL_DEFINITIONS: Readonly<Record<Tool, ToolDefinition>> = {
  select: selectTool,
  pen: penTool,
  pencil: pencilTool,
  eraser: eraserTool,
  fill: fillTool,
  brush: brushTool,
  text: textTool,
  shape: shapeTool,
};

export function isToolAvailable(tool: Tool): boolean {
  return TOOL_DEFINITIONS[tool].available;
}

/** The tool a plain letter chooses, in either case. */
export function toolForKey(key: string): Tool | null {
  const letter = key.toLowerCase();
  for (const definition of Object.values(TOOL_DEFINITIONS)) if (definition.key === letter) return definition.id;
  return null;
}

/** One object per tool for the life of a screen. */
export function createTools(env: ToolEnvironment): Record<Tool, CanvasTool> {
  const tools = {} as Record<Tool, CanvasTool>;
  for (const definition of Object.values(TOOL_DEFINITIONS)) tools[definition.id] = definition.create(env);
  return tools;
}

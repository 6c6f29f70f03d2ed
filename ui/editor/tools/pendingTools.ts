// Text and shape layers are created by tools whose canvas side is not here yet:
// they are listed so that the rail and the keyboard know them, and take no press.
import { arrow, type ToolDefinition } from './definition';
import type { CanvasTool } from './types';

const inert: CanvasTool = {
  pointerDown() {},
  pointerMove() {},
  pointerUp() {},
};

export const textTool: ToolDefinition = {
  id: 'text',
  label: 'Text',
  key: 't',
  available: false,
  cursor: () => ({ kind: 'css', css: 'text' }),
  create: () => inert,
};

export const shapeTool: ToolDefinition = {
  id: 'shape',
  label: 'Shapes',
  key: 's',
  available: false,
  cursor: () => arrow,
  create: () => inert,
};

// Shape layers are created by a tool whose canvas side is not here yet: it is
// listed so that the rail and the keyboard know it, and takes no press.
import { arrow, type ToolDefinition } from './definition';
import type { CanvasTool } from './types';

const inert: CanvasTool = {
  pointerDown() {},
  pointerMove() {},
  pointerUp() {},
};

export const shapeTool: ToolDefinition = {
  id: 'shape',
  label: 'Shapes',
  key: 's',
  available: false,
  cursor: () => arrow,
  create: () => inert,
};

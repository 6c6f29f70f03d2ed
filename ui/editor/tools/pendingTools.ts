// Text layers are created by a tool whose canvas side is not here yet: it is
// listed so that the rail and the keyboard know it, and takes no press.
import type { ToolDefinition } from './definition';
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

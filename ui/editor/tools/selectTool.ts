// The Select tool: lifts a rectangle or a lasso of the active layer into a
// floating selection.
import type { ToolDefinition } from './definition';
import type { CanvasTool } from './types';

export class SelectTool implements CanvasTool {
  pointerDown(): void {}
  pointerMove(): void {}
  pointerUp(): void {}
}

export const selectTool: ToolDefinition = {
  id: 'select',
  label: 'Select',
  key: 'v',
  available: true,
  cursor: ({ selectMode }) => ({ kind: 'css', css: selectMode === 'lasso' ? 'crosshair' : 'default' }),
  create: () => new SelectTool(),
};

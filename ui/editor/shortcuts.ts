// The editor's keyboard table. Rules are tried in order; the first match wins.
import type { Tool } from './tools';
import { toolForKey } from './tools/index';

export type ShortcutAction =
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'copy' }
  | { kind: 'paste' }
  | { kind: 'duplicate' }
  | { kind: 'mirrorSelection'; direction: 'horizontal' | 'vertical' }
  | { kind: 'swapColours' }
  | { kind: 'commitPath'; addPlacing: boolean }
  | { kind: 'escape' }
  | { kind: 'commitMarquee' }
  | { kind: 'commitShape' }
  | { kind: 'deleteMarquee' }
  | { kind: 'removeSelectedLayer' }
  | { kind: 'tool'; tool: Tool }
  | { kind: 'zoom'; to: 'fit' | 'actual' | 'in' | 'out' };

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface ShortcutContext {
  pathActive: boolean;
  hasMarquee: boolean;
  hasSelectedShape: boolean;
  hasSelectedText: boolean;
  /** Whether a tool can be chosen now; a key never picks one that cannot. */
  toolAvailable: (tool: Tool) => boolean;
}

export interface Shortcut {
  action: ShortcutAction;
  /** Whether the key's own default action is suppressed. */
  preventDefault: boolean;
}

export function matchShortcut(input: KeyInput, context: ShortcutContext): Shortcut | null {
  const key = input.key.toLowerCase();
  const ctrl = input.ctrlKey || input.metaKey;
  const hit = (action: ShortcutAction, preventDefault = true): Shortcut => ({ action, preventDefault });

  if (ctrl && key === 'z') return hit(input.shiftKey ? { kind: 'redo' } : { kind: 'undo' });
  if (ctrl && key === 'y') return hit({ kind: 'redo' });
  if (ctrl && key === 'c') return hit({ kind: 'copy' });
  if (ctrl && key === 'v') return hit({ kind: 'paste' });
  if (ctrl && key === 'd') return hit({ kind: 'duplicate' });
  // Zoom keys take over the browser's page zoom, which would shrink the whole screen.
  if (ctrl && !input.altKey && key === '0') return hit({ kind: 'zoom', to: 'fit' });
  if (ctrl && !input.altKey && key === '1') return hit({ kind: 'zoom', to: 'actual' });
  if (ctrl && !input.altKey && (key === '=' || key === '+')) return hit({ kind: 'zoom', to: 'in' });
  if (ctrl && !input.altKey && (key === '-' || key === '_')) return hit({ kind: 'zoom', to: 'out' });
  if (
    input.shiftKey &&
    !ctrl &&
    !input.altKey &&
    (key === 'h' || key === 'v') &&
    (context.hasMarquee || context.hasSelectedShape)
  ) {
    return hit({ kind: 'mirrorSelection', direction: key === 'h' ? 'horizontal' : 'vertical' });
  }
  if (key === 'x' && !ctrl && !input.altKey) return hit({ kind: 'swapColours' });
  if (key === 'enter' && context.pathActive) return hit({ kind: 'commitPath', addPlacing: false });
  if (key === 'escape' && context.pathActive) return hit({ kind: 'commitPath', addPlacing: true });
  if (key === 'enter' && context.hasMarquee) return hit({ kind: 'commitMarquee' });
  if (key === 'enter' && context.hasSelectedShape) return hit({ kind: 'commitShape' });
  if (key === 'escape') return hit({ kind: 'escape' }, false);
  if ((key === 'delete' || key === 'backspace') && context.hasMarquee) return hit({ kind: 'deleteMarquee' });
  if ((key === 'delete' || key === 'backspace') && (context.hasSelectedText || context.hasSelectedShape)) {
    return hit({ kind: 'removeSelectedLayer' });
  }
  const tool = toolForKey(key);
  if (tool && !ctrl && context.toolAvailable(tool)) return hit({ kind: 'tool', tool }, false);
  return null;
}

const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'radio', 'button', 'submit', 'file', 'color']);

/** Keys typed into text fields belong to the field. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const element = target as HTMLElement;
  if (element.tagName === 'TEXTAREA' || element.isContentEditable) return true;
  return element.tagName === 'INPUT' && !NON_TEXT_INPUTS.has((element as HTMLInputElement).type);
}

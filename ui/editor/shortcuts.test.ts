// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { isTypingTarget, matchShortcut, type KeyInput, type ShortcutContext } from './shortcuts';

const none: ShortcutContext = {
  pathActive: false,
  hasMarquee: false,
  hasSelectedShape: false,
  hasSelectedText: false,
  toolAvailable: () => true,
};
const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('matchShortcut', () => {
  it.each<[string, KeyInput, Partial<ShortcutContext>, unknown, boolean]>([
    ['Ctrl+Z', key('z', { ctrlKey: true }), {}, { kind: 'undo' }, true],
    ['Cmd+Shift+Z', key('Z', { metaKey: true, shiftKey: true }), {}, { kind: 'redo' }, true],
    ['Ctrl+Y', key('y', { ctrlKey: true }), {}, { kind: 'redo' }, true],
    ['Ctrl+V pastes rather than choosing Select', key('v', { ctrlKey: true }), {}, { kind: 'paste' }, true],
    ['Ctrl+D', key('d', { ctrlKey: true }), {}, { kind: 'duplicate' }, true],
    ['Shift+H with a marquee', key('H', { shiftKey: true }), { hasMarquee: true }, { kind: 'mirrorSelection', direction: 'horizontal' }, true],
    ['Shift+V with a shape', key('V', { shiftKey: true }), { hasSelectedShape: true }, { kind: 'mirrorSelection', direction: 'vertical' }, true],
    ['Shift+V with nothing selected picks Select', key('V', { shiftKey: true }), {}, { kind: 'tool', tool: 'select' }, false],
    ['X swaps', key('X'), {}, { kind: 'swapColours' }, true],
    ['Enter in path mode', key('Enter'), { pathActive: true }, { kind: 'commitPath', addPlacing: false }, true],
    ['Escape in path mode', key('Escape'), { pathActive: true, hasMarquee: true }, { kind: 'commitPath', addPlacing: true }, true],
    ['Enter with a marquee drops it in', key('Enter'), { hasMarquee: true }, { kind: 'commitMarquee' }, true],
    ['Enter with a selected shape commits it', key('Enter'), { hasSelectedShape: true }, { kind: 'commitShape' }, true],
    ['Enter in path mode wins over a marquee', key('Enter'), { pathActive: true, hasMarquee: true }, { kind: 'commitPath', addPlacing: false }, true],
    ['Escape otherwise keeps its default', key('Escape'), { hasMarquee: true }, { kind: 'escape' }, false],
    ['Delete with a marquee', key('Delete'), { hasMarquee: true, hasSelectedText: true }, { kind: 'deleteMarquee' }, true],
    ['Backspace with a text', key('Backspace'), { hasSelectedText: true }, { kind: 'removeSelectedLayer' }, true],
    ['B chooses the brush', key('b'), {}, { kind: 'tool', tool: 'brush' }, false],
    ['S chooses shapes', key('S'), {}, { kind: 'tool', tool: 'shape' }, false],
    ['Ctrl+0 fits', key('0', { ctrlKey: true }), {}, { kind: 'zoom', to: 'fit' }, true],
    ['Ctrl+1 shows actual pixels', key('1', { ctrlKey: true }), {}, { kind: 'zoom', to: 'actual' }, true],
    ['Ctrl+= zooms in', key('=', { ctrlKey: true }), {}, { kind: 'zoom', to: 'in' }, true],
    ['Cmd+Shift++ zooms in', key('+', { metaKey: true, shiftKey: true }), {}, { kind: 'zoom', to: 'in' }, true],
    ['Ctrl+- zooms out', key('-', { ctrlKey: true }), {}, { kind: 'zoom', to: 'out' }, true],
  ])('%s', (_name, input, context, action, preventDefault) => {
    expect(matchShortcut(input, { ...none, ...context })).toEqual({ action, preventDefault });
  });

  it.each([
    ['Delete with nothing selected', key('Delete')],
    ['Alt+X', key('x', { altKey: true })],
    ['Ctrl+B', key('b', { ctrlKey: true })],
    ['Enter outside path mode', key('Enter')],
    ['an unbound letter', key('q')],
    ['a plain 0', key('0')],
  ])('%s does nothing', (_name, input) => {
    expect(matchShortcut(input, none)).toBeNull();
  });

  it('a letter of a tool that cannot be chosen does nothing and keeps its default', () => {
    const onlyPen = { ...none, toolAvailable: (tool: string) => tool === 'pen' };
    expect(matchShortcut(key('t'), onlyPen)).toBeNull();
    expect(matchShortcut(key('S'), onlyPen)).toBeNull();
    expect(matchShortcut(key('n'), onlyPen)).toEqual({ action: { kind: 'tool', tool: 'pen' }, preventDefault: false });
  });
});

describe('isTypingTarget', () => {
  it('ignores text fields but not sliders or buttons', () => {
    const text = document.createElement('input');
    const slider = document.createElement('input');
    slider.type = 'range';
    expect(isTypingTarget(text)).toBe(true);
    expect(isTypingTarget(document.createElement('textarea'))).toBe(true);
    expect(isTypingTarget(slider)).toBe(false);
    expect(isTypingTarget(document.createElement('button'))).toBe(false);
    expect(isTypingTarget(null)).toBe(false);
  });
});

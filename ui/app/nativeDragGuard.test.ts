// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { installNativeDragGuard } from './nativeDragGuard';

let remove = () => {};
afterEach(() => remove());

function page() {
  document.body.innerHTML = `
    <div id="canvas-box"><canvas></canvas></div>
    <aside><div draggable="true" id="layer-row"><span id="layer-name">Layer 1</span></div><p id="panel-text">Layers</p></aside>
    <input id="title" value="Moth" /><textarea id="notes"></textarea><div contenteditable="true" id="rich">x</div>
    <img id="picture" src="data:," />`;
  remove = installNativeDragGuard(document);
}

const fire = (type: string, target: EventTarget) => {
  const event = new Event(type, { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
};
const byId = (id: string) => document.getElementById(id)!;

describe('native selection and drags', () => {
  it.each([
    ['the canvas', () => byId('canvas-box').firstElementChild!, true],
    ["a panel's text node", () => byId('panel-text').firstChild!, true],
    ['a text field', () => byId('title'), false],
    ['a text area', () => byId('notes'), false],
    ['an editable element', () => byId('rich').firstChild!, false],
  ])('a selection starting on %s', (_where, target, refused) => {
    page();
    expect(fire('selectstart', target())).toBe(refused);
  });

  it.each([
    ['the canvas', () => byId('canvas-box').firstElementChild!, true],
    ['selected panel text', () => byId('panel-text').firstChild!, true],
    ['a picture', () => byId('picture'), true],
    ['a draggable layer row', () => byId('layer-row'), false],
    ["a layer row's name", () => byId('layer-name'), false],
  ])('a drag starting on %s', (_where, target, refused) => {
    page();
    expect(fire('dragstart', target())).toBe(refused);
  });

  it('stops guarding once removed', () => {
    page();
    remove();
    expect(fire('dragstart', byId('picture'))).toBe(false);
  });
});

// The inline text editor: a field laid over the text at the current zoom with
// the text's own look, and the text's style bar above it. Typing changes only
// the field; the layer takes the content when the edit is confirmed. Style
// changes go to the layer at once, as they would from the transform box.
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { Layer, SketchEngine, TextContent } from '../../engine';
import type { TextPatch } from '../../engine/selectionTypes';
import { textFontFamily } from '../../fonts';
import { hexOfCss } from './textColour';
import { rgbCss } from '../colour';
import { LINE_HEIGHT, textLines, textWidth } from './textLayout';
import { measurerFor } from './textRaster';

const BLUE = '#3b82f6';
/** Presses and focus changes this soon after opening belong to the gesture that opened it. */
export const SETTLE_MS = 500;
const BAR_HEIGHT = 40;

export interface UserFontChoice {
  id: string;
  name: string;
}

interface Props {
  engine: SketchEngine;
  layer: Layer & { text: TextContent };
  /** The content the editor opened with: Escape puts it back. */
  original: string;
  zoom: number;
  /** All of the content selected at open, else the caret at its end. */
  selectAll: boolean;
  fonts: readonly UserFontChoice[];
  /** Bold and italic as last chosen, for the next new text. */
  onStyleChosen?: (style: { bold: boolean; italic: boolean }) => void;
  onClose: () => void;
}

function StyleToggle({ label, icon, on, onToggle }: { label: string; icon: string; on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={on}
      className={`grid size-7 place-items-center rounded ${on ? 'bg-violet-700 text-white' : 'hover:bg-neutral-100'}`}
      onClick={onToggle}
    >
      <i className={`fi ${icon}`} />
    </button>
  );
}

export function TextEditor({ engine, layer, original, zoom, selectAll, fonts, onStyleChosen, onClose }: Props) {
  const text = layer.text;
  const id = layer.id;
  const [value, setValue] = useState(original);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const colourRef = useRef<HTMLInputElement>(null);
  const openedAt = useRef(performance.now());
  const finished = useRef(false);
  // The box is taken at open: the field grows to the right and down as it is
  // typed into, while the text under it keeps its place until the commit.
  const [top] = useState(() => engine.textBounds(id)?.y1 ?? text.y - text.fontSize);

  useLayoutEffect(() => {
    const field = fieldRef.current;
    if (!field) return;
    field.focus();
    if (selectAll) field.select();
    else field.setSelectionRange(field.value.length, field.value.length);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when it opens
  }, []);

  const finish = (how: 'commit' | 'cancel') => {
    if (finished.current) return;
    finished.current = true;
    if (how === 'commit') engine.commitTextEdit(id, fieldRef.current?.value ?? value);
    else engine.cancelTextEdit(id, original);
    onClose();
  };
  const finishRef = useRef(finish);
  useEffect(() => {
    finishRef.current = finish;
  });

  // The native picker reports its final colour with `change`, which React does not expose.
  useEffect(() => {
    const input = colourRef.current;
    if (!input) return;
    const onChange = () => engine.commitVectorTransform();
    input.addEventListener('change', onChange);
    return () => input.removeEventListener('change', onChange);
  }, [engine]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      finish('commit');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish('cancel');
    }
  };

  // Focus leaving the field and its bar confirms the edit, unless it went
  // elsewhere in the window's life (another window, the native colour dialog)
  // or the editor has only just opened.
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && rootRef.current?.contains(next)) return;
    if (!document.hasFocus()) return;
    if (performance.now() - openedAt.current < SETTLE_MS) {
      requestAnimationFrame(() => {
        if (!finished.current) fieldRef.current?.focus();
      });
      return;
    }
    finishRef.current('commit');
  };

  const restyle = (patch: TextPatch) => {
    engine.updateText(id, patch, true);
    if ('bold' in patch || 'italic' in patch) onStyleChosen?.({ bold: patch.bold ?? text.bold, italic: patch.italic ?? text.italic });
  };

  const remove = () => {
    if (engine.layers.length <= 1) return;
    finished.current = true;
    engine.removeLayer(id);
    onClose();
  };

  const size = text.fontSize * zoom;
  const shown: TextContent = { ...text, content: value };
  const width = Math.max(32, textWidth(shown, measurerFor(text)) * zoom + 12);
  const rows = textLines(value).length;
  const left = text.x * zoom;
  const fieldTop = top * zoom;

  return (
    <div
      ref={rootRef}
      data-selection-control
      data-text-editor
      className="absolute left-0 top-0"
      onBlur={onBlur}
      // Presses here are the editor's own: the canvas under it must not see them.
      onPointerDown={(event: ReactPointerEvent) => event.stopPropagation()}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <div
        role="toolbar"
        aria-label="Text style"
        className="absolute flex items-center gap-1 whitespace-nowrap rounded-lg bg-white p-1 shadow ring-1 ring-neutral-200"
        style={{ left, top: fieldTop - BAR_HEIGHT - 8, height: BAR_HEIGHT }}
        // Buttons keep the focus in the field (WebKit would drop it to the page otherwise).
        onMouseDown={(event) => {
          if (event.target instanceof Element && event.target.closest('button')) event.preventDefault();
        }}
      >
        <input
          ref={colourRef}
          type="color"
          aria-label="Text colour"
          title="Text colour"
          className="size-7 cursor-pointer rounded border-0 bg-transparent p-0"
          value={hexOfCss(text.color)}
          onChange={(event) => engine.updateText(id, { color: rgbCss(event.target.value) })}
        />
        <input
          type="range"
          aria-label="Text opacity"
          title="Text opacity"
          min={1}
          max={100}
          value={layer.opacity}
          className="w-20"
          onChange={(event) => engine.setLayerOpacity(id, Number(event.target.value), true)}
          onPointerUp={() => engine.commitVectorTransform()}
          onKeyUp={() => engine.commitVectorTransform()}
        />
        <StyleToggle label="Bold" icon="fi-rr-bold" on={text.bold} onToggle={() => restyle({ bold: !text.bold })} />
        <StyleToggle label="Italic" icon="fi-rr-italic" on={text.italic} onToggle={() => restyle({ italic: !text.italic })} />
        <select
          aria-label="Font"
          title="Font"
          className="h-7 max-w-40 rounded border border-neutral-200 bg-white px-1 text-xs"
          value={text.userFontId ?? ''}
          onChange={(event) => restyle({ userFontId: (event.target.value || null) as unknown as string | undefined })}
        >
          <option value="">System default</option>
          {fonts.map((font) => (
            <option key={font.id} value={font.id}>
              {font.name}
            </option>
          ))}
        </select>
        <button type="button" aria-label="Delete" title="Delete" className="grid size-7 place-items-center rounded hover:bg-neutral-100" onClick={remove}>
          <i className="fi fi-rr-trash" />
        </button>
      </div>
      <textarea
        ref={fieldRef}
        aria-label="Text"
        placeholder="Type here…"
        rows={rows}
        spellCheck={false}
        wrap="off"
        value={value}
        onChange={(event) => setValue(event.target.value)}
        onKeyDown={onKeyDown}
        className="absolute resize-none overflow-hidden bg-white/70 p-0 outline-none"
        style={{
          left,
          top: fieldTop,
          width,
          height: rows * size * LINE_HEIGHT + 2,
          border: `1px solid ${BLUE}`,
          fontFamily: textFontFamily(text.userFontId),
          fontSize: size,
          fontWeight: text.bold ? 'bold' : 'normal',
          fontStyle: text.italic ? 'italic' : 'normal',
          lineHeight: LINE_HEIGHT,
          color: text.color,
          opacity: layer.opacity / 100,
        }}
      />
    </div>
  );
}

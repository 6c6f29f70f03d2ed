import { useRef, useState, type ChangeEvent } from 'react';
import type { Layer, SketchEngine } from '../engine';
import { coreAborted } from './failures';

export const REFERENCE_MAX_BYTES = 10 * 1024 * 1024;

const MESSAGES = {
  notImage: 'Choose a PNG, JPG, or other image file.',
  tooLarge: 'Image must be 10 MB or smaller.',
  unreadable: 'Could not load that image. Try another file.',
} as const;

export function layerLimitMessage(width: number, height: number): string {
  return `No more layers fit in memory for a ${width} × ${height} sketch. Merge or delete a layer to make room.`;
}

/**
 * Adds a layer; the core refuses one that would not fit in its memory (it
 * adds nothing, or throws a plain error). Returns the refusal's message, or
 * null when the layer was added.
 */
export function addLayerOrExplain(engine: { addLayer(): void; readonly layers: readonly unknown[]; width: number; height: number }): string | null {
  const before = engine.layers.length;
  try {
    engine.addLayer();
  } catch (failure) {
    // A core that aborted is gone, not full: the screen's own handling takes over.
    if (coreAborted(failure)) throw failure;
    return layerLimitMessage(engine.width, engine.height);
  }
  return engine.layers.length > before ? null : layerLimitMessage(engine.width, engine.height);
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

async function pictureSize(dataUrl: string): Promise<{ width: number; height: number }> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return { width: image.naturalWidth, height: image.naturalHeight };
}

interface Props {
  engine: SketchEngine;
  layers: readonly Layer[];
  activeLayerId: string;
}

function LayerRow({
  layer,
  active,
  engine,
  drag,
  setDrag,
}: {
  layer: Layer;
  active: boolean;
  engine: SketchEngine;
  drag: { from: string; over: string | null } | null;
  setDrag: (drag: { from: string; over: string | null } | null) => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const finish = () => {
    if (editing === null) return;
    engine.renameLayer(layer.id, editing.trim() === '' ? layer.name : editing);
    setEditing(null);
  };
  const kind = layer.isText ? 'Text' : layer.isShape ? 'Shape' : layer.isReference ? 'Reference' : null;
  return (
    <li
      data-testid="layer-row"
      aria-label={layer.name}
      aria-current={active ? 'true' : undefined}
      draggable={editing === null}
      onClick={() => engine.setActiveLayer(layer.id)}
      onDragStart={(event) => {
        event.dataTransfer.effectAllowed = 'move';
        event.dataTransfer.setData('text/plain', layer.id);
        setDrag({ from: layer.id, over: null });
      }}
      onDragOver={(event) => {
        if (!drag) return;
        event.preventDefault();
        if (drag.over !== layer.id) setDrag({ ...drag, over: layer.id });
      }}
      onDrop={(event) => {
        event.preventDefault();
        if (drag && drag.from !== layer.id) engine.reorderLayer(drag.from, layer.id);
        setDrag(null);
      }}
      onDragEnd={() => setDrag(null)}
      className={[
        'flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm',
        active ? 'bg-violet-100 ring-1 ring-violet-300' : 'hover:bg-neutral-100',
        drag?.from === layer.id ? 'opacity-40' : '',
        drag && drag.over === layer.id && drag.from !== layer.id ? 'outline outline-2 outline-violet-500' : '',
      ].join(' ')}
    >
      <button
        type="button"
        aria-label={layer.visible ? 'Hide layer' : 'Show layer'}
        onClick={(event) => {
          event.stopPropagation();
          engine.toggleLayerVisibility(layer.id);
        }}
        className="grid size-6 place-items-center rounded hover:bg-neutral-200"
      >
        <i className={`fi ${layer.visible ? 'fi-rr-eye' : 'fi-rr-eye-crossed'}`} />
      </button>
      <span className="size-9 shrink-0 overflow-hidden rounded border border-neutral-200 bg-white">
        {layer.thumbnailUrl && <img src={layer.thumbnailUrl} alt="" className="size-full object-contain" />}
      </span>
      {kind && (
        <span title={kind} className="text-[10px] uppercase text-neutral-500">
          {kind[0]}
        </span>
      )}
      {editing !== null ? (
        <input
          aria-label="Layer name"
          autoFocus
          value={editing}
          onChange={(event) => setEditing(event.target.value)}
          onClick={(event) => event.stopPropagation()}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Enter' || event.key === 'Escape') finish();
          }}
          onBlur={finish}
          className="min-w-0 flex-1 rounded border border-neutral-300 px-1 text-sm"
        />
      ) : (
        <span
          className="min-w-0 flex-1 truncate"
          onDoubleClick={() => {
            if (!layer.isReference) setEditing(layer.name);
          }}
        >
          {layer.name}
        </span>
      )}
      {!layer.isBackground && (
        <button
          type="button"
          aria-label="Delete layer"
          onClick={(event) => {
            event.stopPropagation();
            engine.removeLayer(layer.id);
          }}
          className="grid size-6 place-items-center rounded text-neutral-500 hover:bg-red-50 hover:text-red-600"
        >
          <i className="fi fi-rr-trash" />
        </button>
      )}
    </li>
  );
}

export function LayersPanel({ engine, layers, activeLayerId }: Props) {
  const [drag, setDrag] = useState<{ from: string; over: string | null } | null>(null);
  const [message, setMessage] = useState('');
  const fileInput = useRef<HTMLInputElement>(null);
  const active = layers.find((l) => l.id === activeLayerId);

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    if (!file.type.startsWith('image/')) return setMessage(MESSAGES.notImage);
    if (file.size > REFERENCE_MAX_BYTES) return setMessage(MESSAGES.tooLarge);
    try {
      const imageDataUrl = await readAsDataUrl(file);
      const { width, height } = await pictureSize(imageDataUrl);
      await engine.addReference({ imageDataUrl, imageWidth: width, imageHeight: height });
      setMessage('');
    } catch {
      setMessage(MESSAGES.unreadable);
    }
  };

  return (
    <aside aria-label="Layers" data-editor-panel className="flex w-64 shrink-0 flex-col border-l border-neutral-200 bg-white">
      <div className="flex items-center gap-1 border-b border-neutral-200 px-3 py-2">
        <h2 className="flex-1 text-sm font-semibold">Layers</h2>
        <button type="button" aria-label="Add reference image" title="Add reference image" onClick={() => fileInput.current?.click()} className="grid size-7 place-items-center rounded hover:bg-neutral-100">
          <i className="fi fi-rr-picture" />
        </button>
        <button type="button" aria-label="Add layer" title="Add layer" onClick={() => setMessage(addLayerOrExplain(engine) ?? '')} className="grid size-7 place-items-center rounded hover:bg-neutral-100">
          <i className="fi fi-rr-plus" />
        </button>
        <input ref={fileInput} data-testid="reference-input" type="file" accept="image/*" hidden onChange={(e) => void onFile(e)} />
      </div>
      <ul className="flex min-h-0 flex-1 flex-col gap-1 overflow-auto p-2">
        {[...layers].reverse().map((layer) => (
          <LayerRow key={layer.id} layer={layer} active={layer.id === activeLayerId} engine={engine} drag={drag} setDrag={setDrag} />
        ))}
      </ul>
      {message && (
        <p role="alert" className="px-3 pb-2 text-xs text-red-600">
          {message}
        </p>
      )}
      {active && (
        <div className="border-t border-neutral-200 px-3 py-2" onPointerDown={(event) => event.stopPropagation()}>
          <div className="flex justify-between text-xs text-neutral-600">
            <span>Layer opacity</span>
            <span>{active.opacity}%</span>
          </div>
          <input
            type="range"
            min={1}
            max={100}
            aria-label={`${active.name} opacity`}
            value={active.opacity}
            onChange={(event) => engine.setLayerOpacity(active.id, Number(event.target.value), true)}
            onPointerUp={() => engine.commitVectorTransform()}
            onKeyUp={() => engine.commitVectorTransform()}
            onBlur={() => engine.commitVectorTransform()}
            className="w-full"
          />
        </div>
      )}
    </aside>
  );
}

import { useEffect, useState } from 'react';
import { saveSketch } from '../services/sketchStores';
import { utf8Length } from '../services/sketches';
import { createNewSketchContent } from './blankSketch';
import type { EditorLaunch } from './editorLaunch';

interface ShownLayer {
  id: string;
  visible: boolean;
  opacity: number;
  data: string;
}

/** The layer pictures of a sketch document, bottom to top; nothing for other text. */
export function documentLayers(text: string | null): ShownLayer[] {
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as { __v?: unknown; layers?: unknown };
    if (parsed.__v !== 1 || !Array.isArray(parsed.layers)) return [];
    return (parsed.layers as Array<Partial<ShownLayer>>)
      .filter((layer) => typeof layer.data === 'string' && layer.data.startsWith('data:image/'))
      .map((layer, index) => ({
        id: String(layer.id ?? index),
        visible: layer.visible !== false,
        opacity: typeof layer.opacity === 'number' ? layer.opacity : 100,
        data: layer.data!,
      }));
  } catch {
    return [];
  }
}

type Status = { kind: 'opening' } | { kind: 'ready' } | { kind: 'error'; message: string };

/**
 * Shows an opened sketch until the editor screen takes over. A new sketch is
 * written to its store straight away, so it is in the library on the way back.
 */
export function OpenedSketch({ launch, onBack }: { launch: EditorLaunch; onBack: () => void }) {
  const [document, setDocument] = useState<string | null>(launch.canvasData);
  const [status, setStatus] = useState<Status>(launch.sketchId ? { kind: 'ready' } : { kind: 'opening' });

  useEffect(() => {
    if (launch.sketchId) return;
    let cancelled = false;
    (async () => {
      const content = await createNewSketchContent(launch.width, launch.height, launch.reference);
      if (cancelled) return;
      setDocument(content.canvasJson);
      await saveSketch({
        sketchId: null,
        title: launch.title,
        width: launch.width,
        height: launch.height,
        canvasJson: content.canvasJson,
        thumbnail: content.thumbnail,
        sizeBytes: utf8Length(content.canvasJson),
        storage: launch.storage,
      });
      if (!cancelled) setStatus({ kind: 'ready' });
    })().catch((failure: unknown) => {
      if (!cancelled) {
        setStatus({ kind: 'error', message: (failure instanceof Error && failure.message) || 'Could not save sketch.' });
      }
    });
    return () => {
      cancelled = true;
    };
  }, [launch]);

  const layers = documentLayers(document);

  return (
    <main className="flex min-h-0 flex-1 flex-col bg-neutral-100">
      <header className="flex items-center gap-3 border-b border-neutral-200 bg-white px-4 py-2">
        <button type="button" onClick={onBack} className="rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-neutral-100">
          Back
        </button>
        <h1 className="truncate text-sm font-semibold">{launch.title}</h1>
        <span className="text-xs text-neutral-500">
          {launch.width} × {launch.height}
        </span>
        {status.kind === 'error' && (
          <span role="alert" className="ml-auto text-sm text-red-600">
            {status.message}
          </span>
        )}
      </header>
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-6">
        {status.kind === 'opening' ? (
          <p role="status" className="text-sm text-neutral-500">
            Opening sketch…
          </p>
        ) : (
          <div
            data-testid="opened-sketch"
            className="relative max-h-full max-w-full bg-white shadow"
            style={{ aspectRatio: `${launch.width} / ${launch.height}`, width: `min(100%, ${launch.width}px)` }}
          >
            {layers.map((layer) =>
              layer.visible ? (
                <img
                  key={layer.id}
                  src={layer.data}
                  alt=""
                  className="absolute inset-0 size-full"
                  style={{ opacity: layer.opacity / 100 }}
                />
              ) : null,
            )}
          </div>
        )}
      </div>
    </main>
  );
}

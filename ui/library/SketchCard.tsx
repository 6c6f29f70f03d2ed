import { useState, type KeyboardEvent } from 'react';
import { isComputerSketch, type SketchSummary } from '../services/sketches';
import { Spinner } from './ConfirmDelete';

interface SketchCardProps {
  sketch: SketchSummary;
  selectMode: boolean;
  selected: boolean;
  onOpen: () => void;
  onToggle: () => void;
  onRename: (title: string) => void;
  onDuplicate: () => Promise<void>;
  onDelete: () => void;
}

function shownDate(updatedAt: string): string {
  const date = new Date(updatedAt);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

export function SketchCard(props: SketchCardProps) {
  const { sketch, selectMode, selected } = props;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(sketch.title);
  const [duplicating, setDuplicating] = useState(false);
  const [thumbnailFailed, setThumbnailFailed] = useState(false);
  const local = isComputerSketch(sketch);

  const commit = () => {
    setEditing(false);
    const title = draft.trim() || 'Untitled sketch';
    if (title !== sketch.title) props.onRename(title);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Typing a title must not reach the card or the screen's shortcuts.
    event.stopPropagation();
    if (event.key === 'Enter') commit();
    if (event.key === 'Escape') {
      setDraft(sketch.title);
      setEditing(false);
    }
  };

  const duplicate = async () => {
    setDuplicating(true);
    try {
      await props.onDuplicate();
    } finally {
      setDuplicating(false);
    }
  };

  return (
    <article
      data-testid="sketch-card"
      aria-label={sketch.title}
      onClick={() => (selectMode ? props.onToggle() : props.onOpen())}
      className={`group flex cursor-pointer flex-col overflow-hidden rounded-xl border bg-white shadow-sm hover:shadow-md ${
        selected ? 'border-black ring-2 ring-black' : 'border-neutral-200'
      }`}
    >
      <div className="relative aspect-[4/3] bg-neutral-100">
        {sketch.thumbnail && !thumbnailFailed && (
          <img
            src={sketch.thumbnail}
            alt=""
            onError={() => setThumbnailFailed(true)}
            className="size-full object-contain"
          />
        )}
        {selectMode ? (
          <input
            type="checkbox"
            aria-label={`Select ${sketch.title}`}
            checked={selected}
            readOnly
            className="absolute top-2 left-2 size-4"
          />
        ) : (
          <span className="absolute top-2 left-2 rounded-full bg-white/90 px-2 py-0.5 text-xs font-medium shadow-sm">
            {local ? 'Local' : 'Cloud'}
          </span>
        )}
      </div>
      <div className="flex items-start gap-2 p-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1">
            {editing ? (
              <input
                autoFocus
                aria-label="Sketch title"
                value={draft}
                onFocus={(event) => event.target.select()}
                onChange={(event) => setDraft(event.target.value)}
                onBlur={commit}
                onKeyDown={onKeyDown}
                onClick={(event) => event.stopPropagation()}
                className="w-full rounded border border-neutral-300 px-1 text-sm"
              />
            ) : (
              <>
                <h3 className="truncate text-sm font-medium">{sketch.title}</h3>
                {!selectMode && (
                  <button
                    type="button"
                    aria-label="Rename sketch"
                    title="Rename sketch"
                    onClick={(event) => {
                      event.stopPropagation();
                      setDraft(sketch.title);
                      setEditing(true);
                    }}
                    className="rounded p-1 text-neutral-500 hover:bg-neutral-100"
                  >
                    <i aria-hidden="true" className="fi fi-rr-pencil text-xs" />
                  </button>
                )}
              </>
            )}
          </div>
          <p className="mt-0.5 text-xs text-neutral-500">
            {sketch.width} × {sketch.height} · {shownDate(sketch.updated_at)}
          </p>
        </div>
        {!selectMode && (
          <div className="flex shrink-0 gap-1">
            <button
              type="button"
              aria-label="Duplicate sketch"
              title="Duplicate sketch"
              disabled={duplicating}
              onClick={(event) => {
                event.stopPropagation();
                void duplicate();
              }}
              className="rounded p-1.5 text-neutral-500 hover:bg-neutral-100"
            >
              {duplicating ? <Spinner /> : <i aria-hidden="true" className="fi fi-rr-copy text-sm" />}
            </button>
            <button
              type="button"
              aria-label="Delete sketch"
              title="Delete sketch"
              onClick={(event) => {
                event.stopPropagation();
                props.onDelete();
              }}
              className="rounded p-1.5 text-neutral-500 hover:bg-neutral-100 hover:text-red-600"
            >
              <i aria-hidden="true" className="fi fi-rr-trash text-sm" />
            </button>
          </div>
        )}
      </div>
    </article>
  );
}

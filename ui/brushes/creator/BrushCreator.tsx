// The brush editor of the hub's Create tab: sections of controls over the brush's
// definition, a live strip (tip, grain, result) and a test canvas drawn by the core's
// renderer, stamp and grain pictures, and saving with a preview.
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import { Slider } from '../../components/Slider';
import { saveUserBrush } from '../brushLibrary';
import type { UserBrush } from '../brushRecords';
import { pictureMessage, IMAGE_FILE_ACCEPT, loadImage } from '../pictures/stampImages';
import { AutoRepeatDialog } from './AutoRepeatDialog';
import { CONTROLS, fieldValue, GRAIN_CONTROLS, NEW_BRUSH, SECTIONS, shownValue, snapped, withChange, type Control, type SectionId } from './controls';
import { grainScaleFromPosition, grainScalePosition } from './geometry';
import {
  importGrainPhoto,
  importStamp,
  processGrain,
  processStamp,
  tileOptions,
  type GrainPhoto,
  type ProcessedGrain,
  type StampPicture,
} from './pictureState';
import { GrainSource, GrainThumbnail, ShapeSource, TipThumbnail } from './sources';
import { DEFAULT_BRUSH_USE, Studio, type TestStrokeUse } from './studio';
import { TaperCard } from './TaperCard';
import { TestCanvas } from './TestCanvas';

const SLIDER_DEFAULTS: Record<string, number> = {
  stampCount: 1,
  grainDepth: 100,
  grainScale: 100,
  grainMovement: 50,
  previewStrokeSize: 50,
  maxSize: 100,
  maxOpacity: 100,
};
const SWITCH_DEFAULTS: Record<string, boolean> = { taperLivePreview: true };

const GRAIN_MODES: Array<{ id: 'moving' | 'texturized'; label: string; text: string }> = [
  {
    id: 'moving',
    label: 'Moving',
    text: 'Grain drags with the stroke for a streaky, blurred, paint-like effect — like a locked paint roller.',
  },
  {
    id: 'texturized',
    label: 'Texturized',
    text: 'Grain stays fixed behind the stroke for a crisp stencil-like texture — like an unlocked roller.',
  },
];

interface Props {
  brush: UserBrush | null;
  onSaved: (saved: UserBrush) => void;
  /** Shown while editing: leaves the edit without saving. */
  onCancel?: () => void;
}

export function BrushCreator({ brush, onSaved, onCancel }: Props) {
  const [section, setSection] = useState<SectionId>('stroke-path');
  const [name, setName] = useState(brush?.name ?? '');
  const [description, setDescription] = useState(brush?.description ?? '');
  const [definition, setDefinition] = useState<Record<string, unknown>>(brush ? { ...NEW_BRUSH, ...brush.settings } : NEW_BRUSH);
  const [use, setUse] = useState<TestStrokeUse>(() => ({ ...DEFAULT_BRUSH_USE, hardness: fieldValue(brush?.settings ?? {}, 'hardness', 100) }));
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [stamp, setStamp] = useState<StampPicture | null>(null);
  const [stampLoading, setStampLoading] = useState(false);
  const [imageError, setImageError] = useState<string | null>(null);
  const [photo, setPhoto] = useState<GrainPhoto | null>(null);
  const [grain, setGrain] = useState<ProcessedGrain | null>(null);
  const [processing, setProcessing] = useState(false);
  const [autoRepeatOpen, setAutoRepeatOpen] = useState(false);
  const [library, setLibrary] = useState<'shape' | 'grain' | null>(null);
  const [generation, setGeneration] = useState(0);
  const [studio, setStudio] = useState<Studio | null>(null);
  const resultRef = useRef<HTMLCanvasElement>(null);
  const stampInput = useRef<HTMLInputElement>(null);
  const grainInput = useRef<HTMLInputElement>(null);
  const [processTime, setProcessTime] = useState<{ ms: number; count: number } | null>(null);
  const [renderMs, setRenderMs] = useState<{ ms: number; count: number; strategy: string } | null>(null);

  useEffect(() => {
    let live = true;
    let opened: Studio | null = null;
    void Studio.open().then(
      (s) => {
        opened = s;
        if (live) setStudio(s);
        else s.close();
      },
      () => undefined,
    );
    return () => {
      live = false;
      opened?.close();
    };
  }, []);

  // A saved stamp comes back as it was stored: already turned when the brush says so.
  useEffect(() => {
    const stored = brush?.imageTextureDataUrl;
    if (!stored) return;
    let live = true;
    void loadImage(stored).then(
      (picture) => {
        if (!live) return;
        const turned = brush.settings.rotateStamp90 === true;
        setStamp({ source: stored, name: 'Saved stamp image', sourceTurned: turned, processed: stored, picture });
      },
      () => live && setImageError('Could not load the saved stamp image.'),
    );
    return () => {
      live = false;
    };
  }, [brush]);

  // The stamp follows a later change of the quarter turn.
  const turned = definition.rotateStamp90 === true;
  const stampSource = stamp?.source;
  useEffect(() => {
    if (!stamp) return;
    const wanted = processStamp(stamp.source, stamp.sourceTurned, turned);
    let live = true;
    void wanted.then(
      (next) => live && next.processed !== stamp.processed && setStamp({ ...stamp, ...next }),
      (failure: unknown) => live && setImageError(pictureMessage(failure, 'Failed to rotate stamp image.')),
    );
    return () => {
      live = false;
    };
    // Only the source and the turn decide the processed picture.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stampSource, turned]);

  // The grain photo is remade whenever Auto-repeat or a tile setting changes.
  const autoRepeat = definition.grainAutoRepeat === true;
  const tileKey = JSON.stringify(tileOptions(definition));
  useEffect(() => {
    if (!photo) return;
    let live = true;
    void (async () => {
      setProcessing(true);
      const started = performance.now();
      try {
        const next = await processGrain(photo, definition);
        if (!live) return;
        const ms = performance.now() - started;
        setProcessTime((t) => ({ ms, count: (t?.count ?? 0) + 1 }));
        setGrain(next);
        setDefinition((d) => ({ ...d, texture: 'grain', textureAmount: Math.max(fieldValue(d, 'textureAmount', 100), 70) }));
      } catch (failure) {
        if (live) setImageError(pictureMessage(failure, 'Failed to process grain photo.'));
      } finally {
        if (live) setProcessing(false);
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [photo, autoRepeat, tileKey]);

  useEffect(() => studio?.setTip(stamp?.picture ?? null), [studio, stamp]);
  useEffect(() => studio?.setGrain(grain?.picture ?? null), [studio, grain]);

  // The result strip follows every change; its render time is kept for the bench.
  useEffect(() => {
    const canvas = resultRef.current;
    if (!canvas || !studio) return;
    const started = performance.now();
    if (!studio.drawStrip(canvas, definition)) return;
    const ms = performance.now() - started;
    setRenderMs((r) => ({ ms, count: (r?.count ?? 0) + 1, strategy: studio.strokeStrategy(definition) }));
  }, [definition, studio, stamp, grain]);

  const change = (field: string, value: unknown) => setDefinition((d) => withChange(d, field, value));
  const changeMany = (fields: Record<string, unknown>) => setDefinition((d) => ({ ...d, ...fields }));

  const chooseSection = (id: SectionId) => {
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    setSection(id);
  };

  const onStampFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    // The outcome, a new tip or a message, shows on the panel behind the library.
    setLibrary(null);
    setStampLoading(true);
    setImageError(null);
    try {
      const imported = await importStamp(file, definition);
      setStamp(imported.stamp);
      changeMany(imported.fields);
    } catch (failure) {
      setImageError(pictureMessage(failure, 'Failed to load stamp image.'));
    } finally {
      setStampLoading(false);
    }
  };

  const removeStamp = () => {
    setStamp(null);
    setDefinition((d) => ({ ...d, tipShape: d.tipShape === 'image' ? 'round' : d.tipShape, rotateStamp90: false }));
  };

  const onGrainFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    setLibrary(null);
    setImageError(null);
    try {
      const imported = await importGrainPhoto(file, definition);
      setAutoRepeatOpen(false);
      changeMany(imported.fields);
      setPhoto(imported.photo);
    } catch (failure) {
      setImageError(pictureMessage(failure, 'Failed to load grain photo.'));
    }
  };

  const removePhoto = () => {
    setPhoto(null);
    setGrain(null);
    setAutoRepeatOpen(false);
    change('grainAutoRepeat', false);
  };

  const resetEditor = () => {
    setName('');
    setDescription('');
    setDefinition(NEW_BRUSH);
    setUse(DEFAULT_BRUSH_USE);
    setStamp(null);
    setPhoto(null);
    setGrain(null);
    setAutoRepeatOpen(false);
    setLibrary(null);
    setImageError(null);
    setGeneration((g) => g + 1);
    setSection('stroke-path');
  };

  const save = async () => {
    setError(null);
    setSuccess(null);
    const trimmed = name.trim();
    if (!trimmed) {
      setError('Give your brush a name before saving.');
      setSection('about');
      return;
    }
    const imageTip = definition.tipShape === 'image';
    if (imageTip && !stamp) {
      setError('Upload a stamp image for your shape.');
      setSection('shape');
      return;
    }
    setSaving(true);
    try {
      const canvas = document.createElement('canvas');
      const drawn = studio?.drawStrip(canvas, definition) ?? false;
      const result = await saveUserBrush({
        id: brush?.id ?? null,
        name: trimmed,
        description: description.trim(),
        settings: definition,
        previewDataUrl: drawn ? canvas.toDataURL('image/png') : null,
        imageTextureDataUrl: imageTip && stamp ? stamp.processed : null,
      });
      if ('error' in result) {
        setError(result.error);
        return;
      }
      resetEditor();
      setSuccess(brush ? `"${trimmed}" updated in Your brushes.` : `"${trimmed}" saved to Your brushes. Use it in the sketch editor.`);
      onSaved(result.brush);
    } finally {
      setSaving(false);
    }
  };

  const tipShape = typeof definition.tipShape === 'string' ? definition.tipShape : 'round';
  const grainMode = definition.grainMode === 'moving' ? 'moving' : 'texturized';
  const resetKey = `${generation}:${grainMode}:${String(definition.texture)}:${grain?.processed.length ?? 0}:${grain?.processed.slice(-32) ?? ''}`;

  return (
    <div className="grid gap-4 md:grid-cols-[12rem_1fr]">
      <nav aria-label="Brush creator sections" className="flex flex-col gap-1">
        <p className="mb-1 text-xs font-semibold uppercase tracking-wide text-neutral-500">Brush Creator</p>
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-current={section === s.id ? 'true' : undefined}
            onClick={() => chooseSection(s.id)}
            className={`flex items-center gap-2 rounded-lg px-3 py-1.5 text-left text-sm ${section === s.id ? 'bg-white font-medium shadow-sm' : 'text-neutral-600 hover:bg-neutral-100'}`}
          >
            <i className={`fi ${s.icon}`} aria-hidden />
            {s.label}
          </button>
        ))}
      </nav>
      <div className="flex min-w-0 flex-col gap-4 rounded-xl border border-neutral-200 bg-white p-4">
        <div className="flex items-center justify-center gap-3 text-neutral-400">
          <figure className="flex flex-col items-center gap-1">
            <TipThumbnail tipShape={tipShape} stamp={stamp} size={72} />
            <figcaption className="text-xs text-neutral-500">Shape</figcaption>
          </figure>
          <span aria-hidden>+</span>
          <figure className="flex flex-col items-center gap-1">
            <GrainThumbnail definition={definition} grain={grain} size={72} />
            <figcaption className="text-xs text-neutral-500">Grain</figcaption>
          </figure>
          <span aria-hidden>=</span>
          <figure className="flex min-w-0 flex-col items-center gap-1">
            <canvas
              ref={resultRef}
              className="h-10 max-w-full bg-neutral-50"
              data-testid="creator-result"
              data-render-ms={renderMs?.ms ?? ''}
              data-render-count={renderMs?.count ?? 0}
              data-strategy={renderMs?.strategy ?? ''}
            />
            <figcaption className="text-xs text-neutral-500">Result</figcaption>
          </figure>
        </div>

        {section === 'taper' && (
          <>
            <ControlList controls={CONTROLS.taper} definition={definition} onChange={change} />
            <TaperCard
              title="Pressure taper"
              text="Used with a pressure-sensitive stylus. Drag the handles to set how much of the stroke tapers at each end."
              prefix="pressureTaper"
              definition={definition}
              onChange={changeMany}
            />
            <TaperCard
              title="Non-pressure taper"
              text="Used with a mouse, trackpad, or finger — anytime input is not pressure-sensitive."
              prefix="nonPressureTaper"
              definition={definition}
              onChange={changeMany}
            />
          </>
        )}

        {section === 'shape' && (
          <>
            <ShapeSource
              tipShape={tipShape}
              stamp={stamp}
              open={library === 'shape'}
              onOpen={() => setLibrary('shape')}
              onClose={() => setLibrary(null)}
              onTip={(tip) => {
                setDefinition((d) => ({ ...d, tipShape: tip, ...(tip === 'flat' ? {} : { rotateStamp90: false }) }));
                setLibrary(null);
              }}
              onImport={() => stampInput.current?.click()}
            />
            <input ref={stampInput} type="file" accept={IMAGE_FILE_ACCEPT} className="hidden" data-testid="stamp-file" onChange={(e) => void onStampFile(e)} />
            {tipShape === 'image' && stamp && (
              <div className="flex gap-2">
                <button type="button" disabled={stampLoading} onClick={() => stampInput.current?.click()} className="rounded-lg border border-neutral-200 px-3 py-1 text-sm">
                  {stampLoading ? 'Loading…' : 'Replace image'}
                </button>
                <button type="button" onClick={removeStamp} className="rounded-lg border border-neutral-200 px-3 py-1 text-sm">
                  Remove
                </button>
              </div>
            )}
            {tipShape === 'flat' && (
              <SwitchRow
                control={{ kind: 'switch', label: 'Rotate stamp 90°', field: 'rotateStamp90', hint: 'Turn the flat stamp from its default wide orientation.' }}
                value={definition.rotateStamp90 === true}
                onChange={(v) => change('rotateStamp90', v)}
              />
            )}
            <ControlList controls={CONTROLS.shape} definition={definition} onChange={change} />
          </>
        )}

        {section === 'grain' && (
          <>
            <GrainSource
              definition={definition}
              photoName={photo?.name ?? null}
              grain={grain}
              open={library === 'grain'}
              onOpen={() => setLibrary('grain')}
              onClose={() => setLibrary(null)}
              onSmooth={() => {
                removePhoto();
                change('texture', 'smooth');
                setLibrary(null);
              }}
              onImport={() => grainInput.current?.click()}
            />
            <input ref={grainInput} type="file" accept={IMAGE_FILE_ACCEPT} className="hidden" data-testid="grain-file" onChange={(e) => void onGrainFile(e)} />
            {photo && (
              <div className="flex flex-col gap-2">
                <p className="text-xs text-neutral-500">Make your photo tileable and tune seam blending.</p>
                <div className="flex items-center gap-2">
                  <button
                    type="button"
                    onClick={() => {
                      changeMany({ grainAutoRepeat: true, texture: 'grain', textureAmount: Math.max(fieldValue(definition, 'textureAmount', 100), 70) });
                      setAutoRepeatOpen(true);
                    }}
                    className="rounded-lg border border-neutral-200 px-3 py-1 text-sm"
                  >
                    Auto-repeat
                  </button>
                  <label className="flex items-center gap-2 text-sm">
                    <input
                      type="checkbox"
                      aria-label="Invert grain color"
                      checked={definition.grainInvert === true}
                      onChange={(e) => change('grainInvert', e.target.checked)}
                      className="size-4 accent-violet-600"
                    />
                    Invert
                  </label>
                  <button type="button" onClick={removePhoto} className="ml-auto rounded-lg border border-neutral-200 px-3 py-1 text-sm">
                    Remove
                  </button>
                </div>
              </div>
            )}
            <section className="flex flex-col gap-2 rounded-xl border border-neutral-200 p-3" aria-label="Grain mode">
              <h3 className="text-sm font-semibold">Grain mode</h3>
              <p className="text-xs text-neutral-500">Choose how grain is laid down on the canvas.</p>
              <div role="radiogroup" aria-label="Grain mode" className="grid grid-cols-2 gap-2">
                {GRAIN_MODES.map((m) => (
                  <button
                    key={m.id}
                    type="button"
                    role="radio"
                    aria-checked={grainMode === m.id}
                    onClick={() => change('grainMode', m.id)}
                    className={`rounded-lg border p-2 text-left text-sm ${grainMode === m.id ? 'border-violet-600' : 'border-neutral-200'}`}
                  >
                    <span className="block font-medium">{m.label}</span>
                    <span className="text-xs text-neutral-500">{m.text}</span>
                  </button>
                ))}
              </div>
            </section>
            <ControlList controls={GRAIN_CONTROLS[grainMode]} definition={definition} onChange={change} />
          </>
        )}

        {section !== 'taper' && section !== 'shape' && section !== 'grain' && (
          <ControlList controls={CONTROLS[section]} definition={definition} onChange={change} />
        )}
        {section === 'properties' && <SmudgeRow />}
        {(section === 'shape' || section === 'grain') && imageError && (
          <p className="text-sm text-red-600" role="alert">
            {imageError}
          </p>
        )}

        {section === 'about' && (
          <div className="flex flex-col gap-3">
            <p className="text-sm text-neutral-500">Give your brush a unique name and optional notes before saving to your library.</p>
            <label className="flex flex-col gap-1 text-sm">
              Brush name
              <input
                value={name}
                onChange={(e) => setName(e.target.value)}
                placeholder="e.g. Soft charcoal"
                maxLength={80}
                className="rounded-lg border border-neutral-200 px-2 py-1"
              />
            </label>
            <label className="flex flex-col gap-1 text-sm">
              Description
              <textarea
                value={description}
                onChange={(e) => setDescription(e.target.value)}
                placeholder="What does this brush work best for?"
                maxLength={500}
                className="rounded-lg border border-neutral-200 px-2 py-1"
              />
            </label>
          </div>
        )}
        <TestCanvas studio={studio} definition={definition} use={use} onUse={setUse} resetKey={resetKey} />
        {error && (
          <p className="text-sm text-red-600" role="alert">
            {error}
          </p>
        )}
        {success && (
          <p className="text-sm text-emerald-700" role="status">
            {success}
          </p>
        )}
        <div className="flex justify-end gap-2">
          {brush && onCancel && (
            <button
              type="button"
              onClick={() => {
                resetEditor();
                onCancel();
              }}
              className="rounded-lg px-3 py-1.5 text-sm hover:bg-neutral-100"
            >
              Cancel edit
            </button>
          )}
          <button
            type="button"
            disabled={saving}
            onClick={() => void save()}
            className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50"
          >
            {saving ? 'Saving…' : brush ? 'Update brush' : 'Save brush'}
          </button>
        </div>
      </div>
      <span
        hidden
        data-testid="grain-processing"
        data-auto-repeat={String(autoRepeat)}
        data-process-ms={processTime?.ms ?? ''}
        data-process-count={processTime?.count ?? 0}
      />
      {autoRepeatOpen && photo && (
        <AutoRepeatDialog
          fileName={photo.name}
          texture={grain?.picture ?? null}
          processing={processing}
          definition={definition}
          onChange={changeMany}
          onClose={() => setAutoRepeatOpen(false)}
        />
      )}
    </div>
  );
}

function ControlList({ controls, definition, onChange }: { controls: Control[]; definition: Record<string, unknown>; onChange: (field: string, value: unknown) => void }) {
  return (
    <div className="flex flex-col gap-3">
      {controls.map((c, i) => {
        const heading = c.group && c.group !== controls[i - 1]?.group ? c.group : null;
        let row: ReactNode;
        if (c.kind === 'switch') {
          row = (
            <SwitchRow
              control={c}
              value={definition[c.field] === undefined ? (SWITCH_DEFAULTS[c.field] ?? false) : definition[c.field] !== false}
              onChange={(v) => onChange(c.field, v)}
            />
          );
        } else if (c.field === 'grainScale') {
          // The slider is split at 100 %: finer below, coarser above.
          row = (
            <SliderRow
              control={c}
              value={grainScalePosition(fieldValue(definition, c.field, 100))}
              onChange={(p) => onChange(c.field, grainScaleFromPosition(p))}
            />
          );
        } else {
          row = <SliderRow control={c} value={fieldValue(definition, c.field, SLIDER_DEFAULTS[c.field] ?? 0)} onChange={(v) => onChange(c.field, v)} />;
        }
        return (
          <div key={`${c.group ?? ''}${c.field}`} className="flex flex-col gap-1">
            {heading && <h3 className="mt-2 text-sm font-semibold">{heading}</h3>}
            {row}
          </div>
        );
      })}
    </div>
  );
}

function SliderRow({ control, value, onChange }: { control: Extract<Control, { kind: 'slider' }>; value: number; onChange: (v: number) => void }) {
  const [dragging, setDragging] = useState(false);
  return (
    <div>
      <div className="flex justify-between text-sm">
        <span>{control.label}</span>
        <span className="tabular-nums text-neutral-500">{shownValue(control, value)}</span>
      </div>
      <div onDoubleClick={() => control.snap !== undefined && onChange(control.snap)} title={control.snap !== undefined ? 'Double-click to reset' : undefined}>
        <Slider
          label={control.label}
          value={value}
          min={control.min}
          max={control.max}
          onValue={onChange}
          onDragging={setDragging}
          onCommit={(v) => onChange(snapped(control, v))}
        >
          {control.snap !== undefined && (
            <span
              aria-hidden
              className="pointer-events-none absolute top-1/2 h-2 w-px -translate-y-1/2 bg-neutral-400"
              style={{ left: `${((control.snap - control.min) / (control.max - control.min)) * 100}%` }}
            />
          )}
          {dragging && control.field === 'shapeRotation' && (
            <span className="pointer-events-none absolute -top-6 rounded bg-black px-1 text-xs text-white" style={{ left: `${((value + 100) / 200) * 100}%` }}>
              {Math.round((value / 100) * 180)}°
            </span>
          )}
        </Slider>
      </div>
      {control.ends && (
        <div className="flex justify-between text-xs text-neutral-400">
          <span>{control.ends[0]}</span>
          <span>{control.ends[1]}</span>
        </div>
      )}
      {control.hint && <p className="text-xs text-neutral-500">{control.hint}</p>}
    </div>
  );
}

// Held by the panel only: smudging is not part of a brush record.
function SmudgeRow() {
  const [value, setValue] = useState(70);
  return <SliderRow control={{ kind: 'slider', label: 'Smudge', field: 'smudge', min: 0, max: 100 }} value={value} onChange={setValue} />;
}

function SwitchRow({ control, value, onChange }: { control: Extract<Control, { kind: 'switch' }>; value: boolean; onChange: (v: boolean) => void }) {
  return (
    <div>
      <label className="flex items-center justify-between text-sm">
        {control.label}
        <input type="checkbox" role="switch" checked={value} onChange={(e) => onChange(e.target.checked)} className="size-4 accent-violet-600" />
      </label>
      {control.hint && <p className="text-xs text-neutral-500">{control.hint}</p>}
    </div>
  );
}

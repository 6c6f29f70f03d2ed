// The brush editor of the hub's Create tab: sections of controls over the brush's
// definition, a result strip drawn by the core's renderer, and saving with a preview.
import { useEffect, useRef, useState } from 'react';
import { Slider } from '../../components/Slider';
import { renderBrushPreview } from '../../engine/brushPreview';
import { saveUserBrush } from '../brushLibrary';
import type { UserBrush } from '../brushRecords';
import { CONTROLS, fieldValue, NEW_BRUSH, SECTIONS, shownValue, snapped, withChange, type Control, type SectionId } from './controls';

const SLIDER_DEFAULTS: Record<string, number> = {
  stampCount: 1,
  pressureTaperSize: 100,
  nonPressureTaperSize: 100,
  grainDepth: 100,
  previewStrokeSize: 50,
  maxSize: 100,
  maxOpacity: 100,
};
const SWITCH_DEFAULTS: Record<string, boolean> = { taperLivePreview: true };

const TIPS: Array<{ id: string; label: string; text: string }> = [
  { id: 'round', label: 'Round', text: 'Soft circular stamp' },
  { id: 'square', label: 'Square', text: 'Crisp square stamp' },
  { id: 'flat', label: 'Flat', text: 'Wide calligraphy stroke' },
];

interface Props {
  brush: UserBrush | null;
  onSaved: (saved: UserBrush) => void;
}

export function BrushCreator({ brush, onSaved }: Props) {
  const [section, setSection] = useState<SectionId>('stroke-path');
  const [name, setName] = useState(brush?.name ?? '');
  const [description, setDescription] = useState(brush?.description ?? '');
  const [definition, setDefinition] = useState<Record<string, unknown>>(brush ? { ...NEW_BRUSH, ...brush.settings } : NEW_BRUSH);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const resultRef = useRef<HTMLCanvasElement>(null);
  const [renderMs, setRenderMs] = useState<{ ms: number; count: number } | null>(null);

  // The result strip follows every change.
  useEffect(() => {
    const canvas = resultRef.current;
    if (!canvas) return;
    let live = true;
    const started = performance.now();
    void renderBrushPreview(canvas, definition).then(() => {
      if (live) setRenderMs((r) => ({ ms: performance.now() - started, count: (r?.count ?? 0) + 1 }));
    });
    return () => {
      live = false;
    };
  }, [definition]);

  const change = (field: string, value: unknown) => setDefinition((d) => withChange(d, field, value));

  const chooseSection = (id: SectionId) => {
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    setSection(id);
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
    if (definition.tipShape === 'image') {
      setError('Upload a stamp image for your shape.');
      setSection('shape');
      return;
    }
    setSaving(true);
    try {
      const canvas = document.createElement('canvas');
      const drawn = await renderBrushPreview(canvas, definition);
      const result = await saveUserBrush({
        id: brush?.id ?? null,
        name: trimmed,
        description: description.trim(),
        settings: definition,
        previewDataUrl: drawn ? canvas.toDataURL('image/png') : null,
        imageTextureDataUrl: null,
      });
      if ('error' in result) {
        setError(result.error);
        return;
      }
      setSuccess(
        brush ? `"${trimmed}" updated in Your brushes.` : `"${trimmed}" saved to Your brushes. Use it in the sketch editor.`,
      );
      if (!brush) {
        setName('');
        setDescription('');
        setDefinition(NEW_BRUSH);
        setSection('stroke-path');
      }
      onSaved(result.brush);
    } finally {
      setSaving(false);
    }
  };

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
        <figure className="flex flex-col items-center gap-1">
          <canvas ref={resultRef} className="h-10 max-w-full bg-neutral-50" data-testid="creator-result" data-render-ms={renderMs?.ms ?? ''}
            data-render-count={renderMs?.count ?? 0} />
          <figcaption className="text-xs text-neutral-500">Result</figcaption>
        </figure>
        {section === 'shape' && (
          <div role="radiogroup" aria-label="Tip shape" className="grid grid-cols-3 gap-2">
            {TIPS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="radio"
                aria-checked={(definition.tipShape ?? 'round') === t.id}
                onClick={() => setDefinition((d) => ({ ...d, tipShape: t.id, ...(t.id === 'flat' ? {} : { rotateStamp90: false }) }))}
                className={`rounded-lg border p-2 text-left text-sm ${(definition.tipShape ?? 'round') === t.id ? 'border-violet-600' : 'border-neutral-200'}`}
              >
                <span className="block font-medium">{t.label}</span>
                <span className="text-xs text-neutral-500">{t.text}</span>
              </button>
            ))}
          </div>
        )}
        {section === 'shape' && definition.tipShape === 'flat' && (
          <SwitchRow
            control={{ kind: 'switch', label: 'Rotate stamp 90°', field: 'rotateStamp90', hint: 'Turn the flat stamp from its default wide orientation.' }}
            value={definition.rotateStamp90 === true}
            onChange={(v) => change('rotateStamp90', v)}
          />
        )}
        <ControlList controls={CONTROLS[section]} definition={definition} onChange={change} />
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
        {error && <p className="text-sm text-red-600" role="alert">{error}</p>}
        {success && <p className="text-sm text-emerald-700" role="status">{success}</p>}
        <div className="flex justify-end gap-2">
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
    </div>
  );
}

function ControlList({
  controls,
  definition,
  onChange,
}: {
  controls: Control[];
  definition: Record<string, unknown>;
  onChange: (field: string, value: unknown) => void;
}) {
  return (
    <div className="flex flex-col gap-3">
      {controls.map((c, i) => {
        const heading = c.group && c.group !== controls[i - 1]?.group ? c.group : null;
        return (
          <div key={c.field} className="flex flex-col gap-1">
            {heading && <h3 className="mt-2 text-sm font-semibold">{heading}</h3>}
            {c.kind === 'switch' ? (
              <SwitchRow
                control={c}
                value={definition[c.field] === undefined ? (SWITCH_DEFAULTS[c.field] ?? false) : definition[c.field] !== false}
                onChange={(v) => onChange(c.field, v)}
              />
            ) : (
              <SliderRow control={c} value={fieldValue(definition, c.field, SLIDER_DEFAULTS[c.field] ?? 0)} onChange={(v) => onChange(c.field, v)} />
            )}
          </div>
        );
      })}
    </div>
  );
}

function SliderRow({ control, value, onChange }: { control: Extract<Control, { kind: 'slider' }>; value: number; onChange: (v: number) => void }) {
  return (
    <div>
      <div className="flex justify-between text-sm">
        <span>{control.label}</span>
        <span className="tabular-nums text-neutral-500">{shownValue(control, value)}</span>
      </div>
      <div
        onDoubleClick={() => control.snap !== undefined && onChange(control.snap)}
        title={control.snap !== undefined ? 'Double-click to reset' : undefined}
      >
        <Slider
          label={control.label}
          value={value}
          min={control.min}
          max={control.max}
          onValue={onChange}
          onCommit={(v) => onChange(snapped(control, v))}
        />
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

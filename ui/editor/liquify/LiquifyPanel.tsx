import { Slider } from '../../components/Slider';
import { LIQUIFY_MODES, LIQUIFY_SLIDERS, type LiquifySettings } from './settings';

interface Props {
  settings: LiquifySettings;
  onSettings: (patch: Partial<LiquifySettings>) => void;
  onHide: () => void;
}

/** Liquify's modes and sliders, floating beside the tool rail while the mode is on. */
export function LiquifyPanel({ settings, onSettings, onHide }: Props) {
  return (
    <section
      aria-label="Liquify"
      data-editor-panel
      className="absolute left-3 top-3 z-10 w-56 rounded-xl bg-white p-3 text-sm shadow-lg ring-1 ring-neutral-200"
      onPointerDown={(event) => event.stopPropagation()}
    >
      <div className="mb-2 flex items-center justify-between">
        <h2 className="font-semibold">Liquify</h2>
        <button type="button" aria-label="Hide liquify panel" title="Hide" onClick={onHide} className="grid size-6 place-items-center rounded hover:bg-neutral-100">
          <i className="fi fi-rr-cross-small" />
        </button>
      </div>
      <div role="radiogroup" aria-label="Liquify mode" className="mb-3 grid grid-cols-2 gap-1">
        {LIQUIFY_MODES.map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            role="radio"
            aria-checked={settings.mode === mode}
            onClick={() => onSettings({ mode })}
            className={`rounded-lg px-2 py-1 text-left text-xs ${settings.mode === mode ? 'bg-violet-700 text-white' : 'hover:bg-neutral-100'}`}
          >
            {label}
          </button>
        ))}
      </div>
      {LIQUIFY_SLIDERS.map(({ key, label, min, max }) => (
        <div key={key} className="mb-2">
          <div className="mb-1 flex justify-between text-xs">
            <span>{label}</span>
            <span className="tabular-nums">{settings[key]}</span>
          </div>
          <Slider label={`Liquify ${label}`} min={min} max={max} value={settings[key]} onValue={(value) => onSettings({ [key]: value })} />
        </div>
      ))}
    </section>
  );
}

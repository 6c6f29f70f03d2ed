import { useEffect, useState } from 'react';
import { Slider } from '../components/Slider';
import type { ToolSettings } from './tools';

interface Props {
  settings: ToolSettings;
  maxSize: number;
  zoom: number;
  onChange: (settings: ToolSettings) => void;
  /** The open slider popover in compact mode, owned by the screen so other panels can close it. */
  openPopover: SliderKey | null;
  onOpenPopover: (key: SliderKey | null) => void;
}

export type SliderKey = 'brushSize' | 'opacity' | 'hardness';

/** Below this window height the sliders fold into buttons with popovers. */
export const COMPACT_BELOW_PX = 950;

interface SliderSpec {
  key: SliderKey;
  label: string;
  name: string;
  min: number;
  max: number;
  text: (value: number) => string;
}

export function useCompactSliders(): boolean {
  const [compact, setCompact] = useState(() => window.innerHeight < COMPACT_BELOW_PX);
  useEffect(() => {
    const update = () => setCompact(window.innerHeight < COMPACT_BELOW_PX);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return compact;
}

function Bubble({ spec, value, zoom }: { spec: SliderSpec; value: number; zoom: number }) {
  const fromTop = (spec.max - value) / (spec.max - spec.min || 1);
  if (spec.key === 'brushSize') {
    const dot = Math.max(4, value * zoom);
    const outer = Math.max(32, dot + 12);
    return (
      <span
        data-testid="size-bubble"
        className="pointer-events-none absolute left-full z-40 ml-2 grid -translate-y-1/2 place-items-center rounded-full bg-white shadow-lg ring-1 ring-neutral-200"
        style={{ top: `${fromTop * 100}%`, width: outer, height: outer }}
      >
        <span className="rounded-full bg-neutral-900" style={{ width: dot, height: dot }} />
      </span>
    );
  }
  return (
    <span
      data-testid="value-bubble"
      className="pointer-events-none absolute left-full z-40 ml-2 -translate-y-1/2 rounded-md bg-neutral-900 px-1.5 py-0.5 text-xs text-white"
      style={{ top: `${fromTop * 100}%` }}
    >
      {spec.text(value)}
    </span>
  );
}

function VerticalSlider({ spec, value, zoom, onValue }: { spec: SliderSpec; value: number; zoom: number; onValue: (v: number) => void }) {
  const [dragging, setDragging] = useState(false);
  return (
    <div className="flex flex-col items-center gap-1">
      <span className="rotate-180 text-[10px] font-medium uppercase text-neutral-600 [writing-mode:vertical-rl]">{spec.label}</span>
      <div className="h-28 w-6">
        <Slider vertical label={spec.name} min={spec.min} max={spec.max} value={value} onValue={onValue} onDragging={setDragging}>
          {dragging && <Bubble spec={spec} value={value} zoom={zoom} />}
        </Slider>
      </div>
      <span className="text-[11px] tabular-nums text-neutral-700">{spec.text(value)}</span>
    </div>
  );
}

export function ToolSliders({ settings, maxSize, zoom, onChange, openPopover, onOpenPopover }: Props) {
  const compact = useCompactSliders();
  const specs: SliderSpec[] = [
    { key: 'brushSize', label: 'Size', name: 'Brush size', min: 1, max: maxSize, text: (v) => String(v) },
    { key: 'opacity', label: 'Opac', name: 'Opacity', min: 1, max: 100, text: (v) => `${v}%` },
    { key: 'hardness', label: 'Hard', name: 'Hardness', min: 1, max: 100, text: (v) => `${v}%` },
  ];
  const shown = compact ? openPopover : null;

  useEffect(() => {
    if (!compact && openPopover) onOpenPopover(null);
  }, [compact, openPopover, onOpenPopover]);

  const slider = (spec: SliderSpec) => (
    <VerticalSlider
      key={spec.key}
      spec={spec}
      value={settings[spec.key]}
      zoom={zoom}
      onValue={(value) => onChange({ ...settings, [spec.key]: Math.min(spec.max, Math.max(spec.min, value)) })}
    />
  );

  if (!compact) return <div className="flex flex-col items-center gap-3">{specs.map(slider)}</div>;
  return (
    <div className="relative flex flex-col items-center gap-1">
      {specs.map((spec) => (
        <button
          key={spec.key}
          type="button"
          aria-label={`${spec.label} slider`}
          aria-expanded={shown === spec.key}
          onClick={() => onOpenPopover(shown === spec.key ? null : spec.key)}
          className="flex w-10 flex-col items-center rounded-md py-1 text-[10px] hover:bg-neutral-100"
        >
          <span className="uppercase text-neutral-600">{spec.label}</span>
          <span className="tabular-nums">{spec.text(settings[spec.key])}</span>
        </button>
      ))}
      {shown && (
        <>
          <button type="button" aria-label="Close slider" className="fixed inset-0 z-30 cursor-default" onClick={() => onOpenPopover(null)} />
          <div
            className="absolute left-full top-0 z-40 ml-2 h-48 rounded-xl bg-white p-2 shadow-xl ring-1 ring-neutral-200"
            onKeyDown={(event) => {
              if (event.key === 'Escape') onOpenPopover(null);
            }}
          >
            {slider(specs.find((s) => s.key === shown)!)}
          </div>
        </>
      )}
    </div>
  );
}

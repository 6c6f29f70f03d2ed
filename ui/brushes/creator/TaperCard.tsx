// One taper set of the brush editor: a silhouette with draggable start and end
// handles, the link switch and the size, opacity and sharpness sliders.
import type { KeyboardEvent, PointerEvent } from 'react';
import { Slider } from '../../components/Slider';
import { taperHandleValue, taperSilhouette } from './geometry';

interface Props {
  title: string;
  text: string;
  /** `pressureTaper` or `nonPressureTaper`: the fields' common prefix. */
  prefix: string;
  definition: Record<string, unknown>;
  onChange: (fields: Record<string, unknown>) => void;
}

function num(definition: Record<string, unknown>, field: string, fallback: number): number {
  const v = Number(definition[field]);
  return Number.isFinite(v) ? v : fallback;
}

export function TaperCard({ title, text, prefix, definition, onChange }: Props) {
  const start = num(definition, `${prefix}Start`, 0);
  const end = num(definition, `${prefix}End`, 0);
  const size = num(definition, `${prefix}Size`, 100);
  const opacity = num(definition, `${prefix}Opacity`, 0);
  const tip = num(definition, `${prefix}Tip`, 0);
  const linked = definition[`${prefix}LinkTips`] !== false;

  const set = (handle: 'start' | 'end', value: number) => {
    if (linked) onChange({ [`${prefix}Start`]: value, [`${prefix}End`]: value });
    else onChange({ [`${prefix}${handle === 'start' ? 'Start' : 'End'}`]: value });
  };

  // The drag follows the pointer anywhere on the page until it is released.
  const drag = (handle: 'start' | 'end') => ({
    onPointerDown: (e: PointerEvent<HTMLButtonElement>) => {
      const trackBox = e.currentTarget.parentElement;
      if (e.button !== 0 || !trackBox) return;
      e.preventDefault();
      const move = (m: globalThis.PointerEvent) => {
        const box = trackBox.getBoundingClientRect();
        set(handle, taperHandleValue(handle, m.clientX, box.left, box.width));
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    },
    onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => {
      const inward = e.key === 'ArrowRight' || e.key === 'ArrowUp' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowDown' ? -1 : 0;
      if (!inward) return;
      e.preventDefault();
      const current = handle === 'start' ? start : end;
      const step = handle === 'start' ? inward : -inward;
      set(handle, Math.min(50, Math.max(0, current + step)));
    },
  });

  return (
    <section className="flex flex-col gap-2 rounded-xl border border-neutral-200 p-3" aria-label={title}>
      <h3 className="text-sm font-semibold">{title}</h3>
      <p className="text-xs text-neutral-500">{text}</p>
      <div className="relative h-10 w-full">
        <svg viewBox="0 0 200 40" preserveAspectRatio="none" className="size-full" aria-hidden>
          <path d={taperSilhouette(start, end, tip)} fill="#404040" />
        </svg>
        <button
          type="button"
          aria-label="Start taper"
          {...drag('start')}
          className="absolute top-1/2 size-4 -translate-x-1/2 -translate-y-1/2 touch-none rounded-full border-2 border-white bg-violet-600 shadow"
          style={{ left: `${start}%` }}
        />
        <button
          type="button"
          aria-label="End taper"
          {...drag('end')}
          className="absolute top-1/2 size-4 translate-x-1/2 -translate-y-1/2 touch-none rounded-full border-2 border-white bg-violet-600 shadow"
          style={{ right: `${end}%` }}
        />
        <span className="sr-only">{`Taper start ${start} percent, end ${end} percent`}</span>
      </div>
      <label className="flex items-center justify-between text-sm">
        Link tip sizes
        <input
          type="checkbox"
          role="switch"
          checked={linked}
          onChange={(e) =>
            onChange(e.target.checked ? { [`${prefix}LinkTips`]: true, [`${prefix}End`]: start } : { [`${prefix}LinkTips`]: false })
          }
          className="size-4 accent-violet-600"
        />
      </label>
      <Row label="Size" value={size} shown={`${Math.round(size)}%`} onChange={(v) => onChange({ [`${prefix}Size`]: v })} />
      <Row label="Opacity" value={opacity} shown={`${Math.round(opacity)}%`} ends={['Opaque', 'Transparent']} dark onChange={(v) => onChange({ [`${prefix}Opacity`]: v })} />
      <Row label="Sharpness" value={tip} shown={`${Math.round(tip)}%`} ends={['Sharp', 'Blunt']} onChange={(v) => onChange({ [`${prefix}Tip`]: v })} />
    </section>
  );
}

function Row({
  label,
  value,
  shown,
  ends,
  dark,
  onChange,
}: {
  label: string;
  value: number;
  shown: string;
  ends?: [string, string];
  dark?: boolean;
  onChange: (v: number) => void;
}) {
  return (
    <div>
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="tabular-nums text-neutral-500">{shown}</span>
      </div>
      <div className={dark ? 'rounded-full bg-gradient-to-r from-neutral-800 to-neutral-100' : undefined}>
        <Slider label={label} value={value} min={0} max={100} onValue={onChange} />
      </div>
      {ends && (
        <div className="flex justify-between text-xs text-neutral-400">
          <span>{ends[0]}</span>
          <span>{ends[1]}</span>
        </div>
      )}
    </div>
  );
}

import { useState, type PointerEvent } from 'react';
import { colourFromHueBar, colourFromSquare, hexToHsv, hsvToHex, isHexColour } from './colour';

interface Props {
  colour: string;
  onChange: (hex: string) => void;
  onClose: () => void;
}

function fractionOf(event: PointerEvent<HTMLElement>): { fx: number; fy: number } {
  const box = event.currentTarget.getBoundingClientRect();
  return { fx: (event.clientX - box.left) / box.width, fy: (event.clientY - box.top) / box.height };
}

function capture(event: PointerEvent<HTMLElement>): void {
  try {
    event.currentTarget.setPointerCapture(event.pointerId);
  } catch {
    // the drag still works while the pointer stays over the control
  }
}

/** Hue, saturation and value are derived from the colour each time, so greys always show hue 0. */
export function ColourPicker({ colour, onChange, onClose }: Props) {
  const { h, s, v } = hexToHsv(colour);
  const [draft, setDraft] = useState({ colour, text: colour.toUpperCase() });
  const hexText = draft.colour === colour ? draft.text : colour.toUpperCase();
  const pureHue = hsvToHex({ h, s: 100, v: 100 });

  const onSquare = (event: PointerEvent<HTMLDivElement>) => {
    if (event.type === 'pointermove' && event.buttons === 0) return;
    if (event.type === 'pointerdown') capture(event);
    const { fx, fy } = fractionOf(event);
    onChange(colourFromSquare(h, fx, fy));
  };
  const onHue = (event: PointerEvent<HTMLDivElement>) => {
    if (event.type === 'pointermove' && event.buttons === 0) return;
    if (event.type === 'pointerdown') capture(event);
    onChange(colourFromHueBar(colour, fractionOf(event).fx));
  };

  return (
    <>
      <button type="button" aria-label="Close colour picker" className="fixed inset-0 z-30 cursor-default" onClick={onClose} />
      <div role="dialog" aria-label="Colour picker" className="absolute left-full top-0 z-40 ml-2 w-56 rounded-xl border border-neutral-200 bg-white p-3 shadow-xl">
        <div
          data-testid="sv-square"
          className="relative h-36 w-full touch-none rounded-md"
          style={{ background: `linear-gradient(to bottom, transparent, #000), linear-gradient(to right, #fff, ${pureHue})` }}
          onPointerDown={onSquare}
          onPointerMove={onSquare}
        >
          <span
            className="pointer-events-none absolute size-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white shadow"
            style={{ left: `${s}%`, top: `${100 - v}%`, background: colour }}
          />
        </div>
        <div
          data-testid="hue-bar"
          className="relative mt-3 h-3 w-full touch-none rounded-full"
          style={{ background: 'linear-gradient(to right, #f00, #ff0, #0f0, #0ff, #00f, #f0f, #f00)' }}
          onPointerDown={onHue}
          onPointerMove={onHue}
        >
          <span
            className="pointer-events-none absolute top-1/2 size-4 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white shadow"
            style={{ left: `${(h / 360) * 100}%`, background: pureHue }}
          />
        </div>
        <div className="mt-3 flex items-center gap-2">
          <span data-testid="colour-preview" className="size-8 rounded-md border border-neutral-200" style={{ background: colour }} />
          <input
            aria-label="Hex colour"
            maxLength={7}
            value={hexText}
            onChange={(event) => {
              const text = event.target.value.toUpperCase();
              setDraft({ colour, text });
              if (isHexColour(text)) {
                const next = text.toLowerCase();
                setDraft({ colour: next, text });
                onChange(next);
              }
            }}
            className="w-full rounded-md border border-neutral-300 px-2 py-1 font-mono text-sm"
          />
        </div>
      </div>
    </>
  );
}

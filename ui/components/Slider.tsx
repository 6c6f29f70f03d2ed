import * as RadixSlider from '@radix-ui/react-slider';
import type { KeyboardEvent, ReactNode } from 'react';

interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  disabled?: boolean;
  vertical?: boolean;
  className?: string;
  onValue: (value: number) => void;
  /** Called once when a drag or key press is over. */
  onCommit?: (value: number) => void;
  onDragging?: (dragging: boolean) => void;
  /** Drawn inside the slider's box, e.g. a bubble that follows the thumb. */
  children?: ReactNode;
  /**
   * Keeps arrow and page keys to the slider: inside a menu they would
   * otherwise also move the menu's focus.
   */
  isolateKeys?: boolean;
}

/**
 * A slider drawn entirely by the page (track, filled range and thumb), so
 * it looks and drags the same in every engine the document runs in; native
 * range inputs are styled differently, or not at all, by WebKitGTK.
 */
export function Slider({ label, value, min, max, step = 1, disabled, vertical, className, onValue, onCommit, onDragging, children, isolateKeys }: SliderProps) {
  const stopKeys = isolateKeys ? (event: KeyboardEvent) => event.stopPropagation() : undefined;
  return (
    <RadixSlider.Root
      value={[value]}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      orientation={vertical ? 'vertical' : 'horizontal'}
      onValueChange={([next]) => {
        if (next !== undefined) onValue(next);
      }}
      onValueCommit={([next]) => {
        onDragging?.(false);
        if (next !== undefined) onCommit?.(next);
      }}
      onPointerDown={() => onDragging?.(true)}
      onPointerUp={() => onDragging?.(false)}
      onLostPointerCapture={() => onDragging?.(false)}
      onKeyDown={stopKeys}
      data-slider
      className={`relative flex touch-none select-none items-center data-[disabled]:opacity-50 ${
        vertical ? 'h-full w-6 flex-col' : 'h-5 w-full'
      } ${className ?? ''}`}
    >
      <RadixSlider.Track data-slider-track className={`relative grow overflow-hidden rounded-full bg-neutral-200 ${vertical ? 'w-1.5' : 'h-1.5'}`}>
        <RadixSlider.Range className={`absolute rounded-full bg-violet-600 ${vertical ? 'w-full' : 'h-full'}`} />
      </RadixSlider.Track>
      <RadixSlider.Thumb
        aria-label={label}
        className="block size-4 cursor-grab rounded-full border-2 border-violet-600 bg-white shadow focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-violet-400 active:cursor-grabbing"
      />
      {children}
    </RadixSlider.Root>
  );
}

import { ColourPicker } from './ColourPicker';

interface Props {
  main: string;
  secondary: string;
  pickerOpen: boolean;
  onTogglePicker: () => void;
  onClosePicker: () => void;
  onSwap: () => void;
  onPick: (hex: string) => void;
}

export function ColourSwatches({ main, secondary, pickerOpen, onTogglePicker, onClosePicker, onSwap, onPick }: Props) {
  return (
    <div className="relative h-12 w-12">
      <button
        type="button"
        aria-label="Secondary colour"
        title="Swap colours"
        onClick={onSwap}
        className="absolute bottom-0 right-0 size-7 rounded-md border-2 border-white shadow ring-1 ring-neutral-300"
        style={{ background: secondary }}
      />
      <button
        type="button"
        aria-label="Main colour"
        title="Main colour"
        aria-expanded={pickerOpen}
        onClick={onTogglePicker}
        className="absolute left-0 top-0 size-8 rounded-md border-2 border-white shadow ring-1 ring-neutral-300"
        style={{ background: main }}
      />
      <button
        type="button"
        aria-label="Swap colours"
        title="Swap colours (X)"
        onClick={onSwap}
        className="absolute -right-1 -top-1 grid size-4 place-items-center rounded-full bg-white text-[9px] shadow"
      >
        <i className="fi fi-rr-arrows-repeat" />
      </button>
      {pickerOpen && <ColourPicker colour={main} onChange={onPick} onClose={onClosePicker} />}
    </div>
  );
}

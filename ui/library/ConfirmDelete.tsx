import { Modal } from './Modal';

interface ConfirmDeleteProps {
  heading: string;
  text: string;
  running: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDelete({ heading, text, running, onConfirm, onCancel }: ConfirmDeleteProps) {
  return (
    <Modal label={heading} onBackdrop={running ? undefined : onCancel}>
      <h2 className="text-lg font-semibold">{heading}</h2>
      <p className="mt-2 text-sm text-neutral-600">{text}</p>
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" onClick={onCancel} disabled={running} className="rounded-lg px-4 py-2 text-sm hover:bg-neutral-100">
          Cancel
        </button>
        <button
          type="button"
          onClick={onConfirm}
          disabled={running}
          className="flex items-center gap-2 rounded-lg bg-red-700 px-4 py-2 text-sm font-medium text-on-accent disabled:opacity-70"
        >
          {running && <Spinner />}
          Delete
        </button>
      </div>
    </Modal>
  );
}

export function Spinner() {
  return (
    <span
      role="progressbar"
      aria-label="Working"
      className="inline-block size-3.5 animate-spin rounded-full border-2 border-current border-t-transparent"
    />
  );
}

import { useEffect, useRef } from 'react';
import { Modal } from '../library/Modal';
import type { SaveStatus } from './saving';

export const KEEP_EDITING = 'Keep editing';
export const LEAVE_WITHOUT_SAVING = 'Leave without saving';

/** Why the latest changes are not stored, in the painter's terms. */
export function unsavedReason(status: SaveStatus, autosave: boolean): string {
  if (status === 'offline') return "Pennymoth can't be reached, so your latest changes are not saved yet.";
  if (status === 'error') return 'Your latest changes could not be saved.';
  if (!autosave) return 'Auto-save is off and your latest changes are not saved.';
  return 'Your latest changes are not saved yet.';
}

/** Asked before the editor closes over changes no save has stored. */
export function LeaveDialog(props: { reason: string; onKeep: () => void; onLeave: () => void }) {
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') props.onKeep();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);
  return (
    <Modal label="Unsaved changes" onBackdrop={props.onKeep}>
      <h2 className="text-lg font-semibold">Unsaved changes</h2>
      <p className="mt-2 text-sm text-neutral-600">{props.reason} If you leave now, they will be lost.</p>
      <div className="mt-6 flex justify-end gap-2">
        <button type="button" onClick={props.onLeave} className="rounded-lg px-3 py-2 text-sm text-red-600 hover:bg-red-50">
          {LEAVE_WITHOUT_SAVING}
        </button>
        <button ref={keep} type="button" onClick={props.onKeep} className="rounded-lg bg-black px-3 py-2 text-sm font-medium text-white">
          {KEEP_EDITING}
        </button>
      </div>
    </Modal>
  );
}

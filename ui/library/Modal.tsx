import type { ReactNode } from 'react';
import { Dialog } from '../components/Dialog';

interface ModalProps {
  label: string;
  /** Escape or a press on the dimmed page; left out while the dialog must stay. */
  onBackdrop?: () => void;
  children: ReactNode;
  wide?: boolean;
  /** The caller answers Escape itself. */
  ownEscape?: boolean;
}

/** A centred box over a dimmed page; the page behind does not scroll and focus stays inside. */
export function Modal({ label, onBackdrop, children, wide, ownEscape }: ModalProps) {
  return (
    <Dialog label={label} onDismiss={onBackdrop} className={wide ? 'max-w-2xl' : 'max-w-sm'} ownEscape={ownEscape}>
      {children}
    </Dialog>
  );
}

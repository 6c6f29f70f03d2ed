import * as RadixDialog from '@radix-ui/react-dialog';
import { useState, type ReactNode } from 'react';

interface DialogProps {
  /** The dialog's accessible name (its heading's text). */
  label: string;
  /** Escape or a press on the dimmed page; without it the dialog stays until its own buttons end it. */
  onDismiss?: () => void;
  children: ReactNode;
  className?: string;
  role?: 'dialog' | 'alertdialog';
  /** The caller answers Escape itself (e.g. a step back before closing). */
  ownEscape?: boolean;
}

/**
 * A centred box over a dimmed page, always open while mounted: focus is
 * kept inside, Escape and a press outside call `onDismiss`, and the page
 * behind neither scrolls nor answers the pointer.
 */
export function Dialog({ label, onDismiss, children, className, role = 'dialog', ownEscape }: DialogProps) {
  // Opened by mounting rather than by a trigger: focus goes back to whatever
  // had it before, usually the button that opened the dialog.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  return (
    <RadixDialog.Root
      open
      onOpenChange={(open) => {
        if (!open) onDismiss?.();
      }}
    >
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-[5000] bg-black/40" />
        <div className="pointer-events-none fixed inset-0 z-[5000] flex items-center justify-center p-4">
          <RadixDialog.Content
            role={role}
            aria-describedby={undefined}
            onEscapeKeyDown={(event) => {
              if (ownEscape) event.preventDefault();
            }}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              opener?.focus();
            }}
            className={`pointer-events-auto max-h-full w-full overflow-auto rounded-2xl bg-white p-6 text-neutral-900 shadow-xl outline-none ${className ?? 'max-w-sm'}`}
          >
            {/* The name for assistive technology, not a second heading: the visible one is the caller's. */}
            <RadixDialog.Title asChild>
              <span className="sr-only">{label}</span>
            </RadixDialog.Title>
            {children}
          </RadixDialog.Content>
        </div>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}

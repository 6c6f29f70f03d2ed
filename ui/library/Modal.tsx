import { useEffect, type ReactNode } from 'react';

interface ModalProps {
  label: string;
  onBackdrop?: () => void;
  children: ReactNode;
  wide?: boolean;
}

/** A centred box over a dimmed page; the page behind does not scroll. */
export function Modal({ label, onBackdrop, children, wide }: ModalProps) {
  useEffect(() => {
    const body = document.body;
    const before = body.style.overflow;
    body.style.overflow = 'hidden';
    return () => {
      body.style.overflow = before;
    };
  }, []);

  return (
    <div
      className="fixed inset-0 z-[5000] flex items-center justify-center bg-black/40 p-4"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onBackdrop?.();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`max-h-full w-full overflow-auto rounded-2xl bg-white p-6 shadow-xl ${wide ? 'max-w-2xl' : 'max-w-sm'}`}
      >
        {children}
      </div>
    </div>
  );
}

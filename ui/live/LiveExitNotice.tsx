import { useEffect, useState } from 'react';
import { LIVE_EXIT_EVENT, LIVE_EXIT_MESSAGES, type LiveExitReason } from './liveExit';

/** Tells a guest why their live editor closed. */
export function LiveExitNotice() {
  const [reason, setReason] = useState<LiveExitReason | null>(null);
  useEffect(() => {
    const onExit = (event: Event) => setReason((event as CustomEvent<LiveExitReason>).detail);
    window.addEventListener(LIVE_EXIT_EVENT, onExit);
    return () => window.removeEventListener(LIVE_EXIT_EVENT, onExit);
  }, []);
  if (!reason) return null;
  return (
    <div role="status" className="fixed left-1/2 top-14 z-50 flex -translate-x-1/2 items-center gap-3 rounded-lg bg-neutral-900 px-3 py-2 text-sm text-white">
      {LIVE_EXIT_MESSAGES[reason]}
      <button type="button" className="underline" onClick={() => setReason(null)}>
        OK
      </button>
    </div>
  );
}

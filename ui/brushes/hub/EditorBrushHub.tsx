import type { KeyboardEvent } from 'react';
import { useSession } from '../../app/useSession';
import { BrushHub } from './BrushHub';

/**
 * The hub opened over the editor: the sketch stays open underneath, so coming back
 * finds it exactly as it was, with the picker already reloaded from the change event.
 */
export function EditorBrushHub({ onBack }: { onBack: () => void }) {
  const session = useSession();
  const userId = session?.user.id;
  // The editor's shortcuts listen on the window; keys pressed in the hub are the hub's.
  const keep = (e: KeyboardEvent) => e.stopPropagation();
  if (!userId) return null;
  return (
    <div onKeyDown={keep} onKeyUp={keep}>
      <BrushHub userId={userId} onBack={onBack} backLabel="Back to sketch" />
    </div>
  );
}

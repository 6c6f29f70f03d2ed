import { useState } from 'react';
import { Modal } from '../library/Modal';
import type { EditorLaunch } from '../library/editorLaunch';
import { liveSessionApi } from './liveApi';
import { config } from '../services/config';
import { isErrorRecord, liveTokenFromInput } from '../services/liveSessions';
import { launchFromJoinRecord } from './joinLaunch';

const NO_TOKEN = 'Paste a live sketch link or 32-character code.';
const JOIN_FAILED = 'Could not join that session.';

interface JoinLiveDialogProps {
  onClose: () => void;
  onJoin: (launch: EditorLaunch) => void;
}

export function JoinLiveDialog({ onClose, onJoin }: JoinLiveDialogProps) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [joining, setJoining] = useState(false);

  const join = async () => {
    const token = liveTokenFromInput(text);
    if (!token) {
      setError(NO_TOKEN);
      return;
    }
    setJoining(true);
    setError(null);
    try {
      const answer = await liveSessionApi.joinLiveSession(token);
      if (isErrorRecord(answer)) {
        setError(answer.error);
        return;
      }
      onClose();
      onJoin(launchFromJoinRecord(answer));
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || JOIN_FAILED);
    } finally {
      setJoining(false);
    }
  };

  return (
    <Modal label="Join live sketch" onBackdrop={joining ? undefined : onClose}>
      <form
        className="p-5"
        onSubmit={(event) => {
          event.preventDefault();
          if (!joining && text.trim() !== '') void join();
        }}
      >
        <h2 className="text-lg font-semibold">Join live sketch</h2>
        <p className="mt-1 text-sm text-neutral-600">
          Paste a live sketch link or 32-character code. Local sketches can&apos;t host or join live sessions.
        </p>
        <input
          autoFocus
          aria-label="Live sketch link or code"
          className="mt-4 w-full rounded-lg border border-neutral-300 px-3 py-2 text-sm"
          placeholder={`${config.webUrl.replace(/\/+$/, '')}/sketch/live/…`}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            setError(null);
          }}
        />
        {error && (
          <p role="alert" className="mt-2 text-sm text-red-700">
            {error}
          </p>
        )}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-lg px-3 py-1.5 text-sm" onClick={onClose} disabled={joining}>
            Cancel
          </button>
          <button
            type="submit"
            className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50"
            disabled={joining || text.trim() === ''}
          >
            {joining ? 'Joining…' : 'Join live'}
          </button>
        </div>
      </form>
    </Modal>
  );
}

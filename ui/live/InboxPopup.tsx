import { useCallback, useEffect, useRef, useState } from 'react';
import type { EditorLaunch } from '../library/editorLaunch';
import { backend } from '../services/backend';
import { isErrorRecord, type InboxRequest } from '../services/liveSessions';
import { launchFromJoinRecord } from './joinLaunch';
import { liveSessionApi } from './liveApi';

const FAILED = 'Something went wrong. Try again.';
const POLL_MS = 4000;

interface InboxPopupProps {
  userId: string;
  onOpen: (launch: EditorLaunch) => void;
}

function Beta() {
  return <span className="ml-1 rounded bg-violet-100 px-1 text-[10px] font-semibold uppercase text-violet-700">beta</span>;
}

/** The first pending invitation or shared sketch, over whatever screen is showing. */
export function InboxPopup({ userId, onOpen }: InboxPopupProps) {
  const [pending, setPending] = useState<InboxRequest[]>([]);
  const [answering, setAnswering] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const answer = await liveSessionApi.listInbox();
      if (alive.current && Array.isArray(answer)) setPending(answer);
    } catch {
      // The next refresh tries again.
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    const first = window.setTimeout(() => void refresh(), 0);
    const timer = window.setInterval(() => void refresh(), POLL_MS);
    const rings = backend
      .channel(`user-inbox:${userId}`)
      .on('broadcast', { event: 'live-invite' }, () => void refresh())
      .on('broadcast', { event: 'sketch-share' }, () => void refresh())
      .subscribe();
    const forMe = (payload: { new?: Record<string, unknown> }) => {
      if (payload.new?.recipient_id === userId) void refresh();
    };
    const rows = backend
      .channel(`incoming-sketch-db:${userId}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'sketch_live_invites' }, forMe)
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'sketch_live_invites' }, forMe)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'sketch_shares' }, forMe)
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') void refresh();
      });
    return () => {
      alive.current = false;
      window.clearTimeout(first);
      window.clearInterval(timer);
      void backend.removeChannel(rings);
      void backend.removeChannel(rows);
    };
  }, [userId, refresh]);

  const request = pending[0];
  if (!request) return null;
  const live = request.kind === 'live';
  const drop = (id: string) => setPending((list) => list.filter((r) => r.id !== id));

  const accept = async () => {
    setAnswering(request.id);
    setActionError(null);
    try {
      if (live) {
        const answer = await liveSessionApi.respondLive(request.id, true);
        if (isErrorRecord(answer)) return setActionError(answer.error);
        const joined = await liveSessionApi.joinLiveSession(answer.token || request.sessionToken || '');
        if (isErrorRecord(joined)) return setActionError(joined.error);
        drop(request.id);
        onOpen(launchFromJoinRecord(joined));
      } else {
        const answer = await liveSessionApi.respondShare(request.id, true);
        if (isErrorRecord(answer)) return setActionError(answer.error);
        drop(request.id);
      }
    } catch {
      setActionError(FAILED);
    } finally {
      setAnswering(null);
    }
  };

  const decline = async () => {
    setAnswering(request.id);
    setActionError(null);
    try {
      if (live) await liveSessionApi.respondLive(request.id, false);
      else await liveSessionApi.respondShare(request.id, false);
      drop(request.id);
    } catch {
      setActionError(FAILED);
    } finally {
      setAnswering(null);
    }
  };

  const busy = answering === request.id;
  return (
    <div
      role="dialog"
      aria-live="polite"
      aria-label={live ? 'Live sketch invite (beta)' : 'Shared sketch'}
      className="fixed bottom-4 left-1/2 z-50 flex w-[26rem] -translate-x-1/2 gap-3 rounded-xl border border-neutral-200 bg-white p-4 shadow-lg"
    >
      {request.sketchThumbnail ? (
        <img src={request.sketchThumbnail} alt="" className="size-14 rounded object-cover" />
      ) : (
        <span className="flex size-14 items-center justify-center rounded bg-neutral-100 text-2xl" aria-hidden>
          ✏️
        </span>
      )}
      <div className="min-w-0 flex-1">
        <p className="text-xs font-medium text-neutral-500">
          {live ? (
            <>
              Live sketch invite
              <Beta />
            </>
          ) : (
            'Shared sketch'
          )}
        </p>
        <p className="truncate font-semibold">{request.sketchTitle}</p>
        <p className="text-sm text-neutral-600">
          {live ? (
            <>
              <strong>{request.senderLabel}</strong> invited you to draw together live
              <Beta />
            </>
          ) : (
            <>Shared by {request.senderLabel}</>
          )}
        </p>
        {actionError && (
          <p role="alert" className="mt-1 text-sm text-red-700">
            {actionError}
          </p>
        )}
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" className="rounded-lg px-3 py-1.5 text-sm" disabled={busy} onClick={() => void decline()}>
            Decline
          </button>
          <button
            type="button"
            className="rounded-lg bg-black px-3 py-1.5 text-sm font-medium text-white disabled:opacity-50"
            disabled={busy}
            onClick={() => void accept()}
          >
            {busy && <span className="mr-1 inline-block size-3 animate-spin rounded-full border-2 border-white border-t-transparent" />}
            {live ? (
              <>
                <span aria-hidden>👥</span> Join live
                <Beta />
              </>
            ) : (
              <>
                <span aria-hidden>✓</span> Accept
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}

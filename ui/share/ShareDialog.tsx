import { useCallback, useEffect, useRef, useState } from 'react';
import { Dialog } from '../components/Dialog';
import { Spinner } from '../library/ConfirmDelete';
import { CANVAS_NOT_READY, isShareFailure, type ShareLink, type ShareResult, type StillPicture } from './shareLinks';
import { shareServices } from './services';
import { SOCIAL_SERVICES, socialShareUrl, viewCountText, type SocialId } from './socialPosts';

/** What opens, resets and shares a link; the real one is `shareServices` in `./services`. */
export interface ShareOperations {
  /** The account sketch's link, enabled if it was not. */
  openAccountLink(sketchId: string): Promise<ShareResult>;
  resetAccountLink(sketchId: string): Promise<ShareResult>;
  /** Publishes a still of a computer sketch under its link. */
  publishStill(still: StillPicture & { localKey: string; title: string }, rotateToken: boolean): Promise<ShareResult>;
  copyText(text: string): Promise<void>;
  openExternal(url: string): Promise<void>;
  /** The web service's name, as people know it. */
  serviceName: string;
}

export interface ShareDialogProps {
  open: boolean;
  onClose: () => void;
  /** Null while the sketch has never been saved. */
  sketchId: string | null;
  title: string;
  isLocal: boolean;
  /** A fresh still of the canvas as it is now; null while there is no canvas. */
  makeStill: () => Promise<StillPicture | null>;
  operations?: ShareOperations;
}

const SOCIAL_ICONS: Record<SocialId, string> = {
  x: 'fi fi-brands-twitter-alt',
  facebook: 'fi fi-brands-facebook',
  linkedin: 'fi fi-brands-linkedin',
  reddit: 'fi fi-brands-reddit',
  whatsapp: 'fi fi-brands-whatsapp',
  email: 'fi fi-rr-envelope',
};

const COPIED_MS = 2000;

export function dialogTitle(title: string): string {
  return title.trim() || 'Untitled sketch';
}

export function ShareDialog(props: ShareDialogProps) {
  if (!props.open) return null;
  return <OpenShareDialog {...props} />;
}

function OpenShareDialog({ onClose, sketchId, title, isLocal, makeStill, operations = shareServices }: ShareDialogProps) {
  const shownTitle = dialogTitle(title);
  const [link, setLink] = useState<ShareLink | null>(null);
  const [preparing, setPreparing] = useState(sketchId !== null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  // Answers that arrive after the dialog closed, or after a newer request, are dropped.
  const generation = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ops = useRef(operations);
  const stillMaker = useRef(makeStill);
  useEffect(() => {
    ops.current = operations;
    stillMaker.current = makeStill;
  });

  const publish = useCallback(async (sketch: string, shown: string, rotateToken: boolean): Promise<ShareResult> => {
    const still = await stillMaker.current();
    if (!still) return { error: CANVAS_NOT_READY };
    return ops.current.publishStill({ ...still, localKey: sketch, title: shown }, rotateToken);
  }, []);

  const run = useCallback(async (request: () => Promise<ShareResult>, fallback: string) => {
    const mine = ++generation.current;
    setPreparing(true);
    setError(null);
    let result: ShareResult;
    try {
      result = await request();
    } catch (failure) {
      result = { error: failure instanceof Error && failure.message ? failure.message : fallback };
    }
    if (mine !== generation.current) return;
    setPreparing(false);
    if (isShareFailure(result)) {
      setError(result.error || fallback);
      return;
    }
    setLink(result);
  }, []);

  useEffect(() => {
    if (!sketchId) return;
    void run(
      () => (isLocal ? publish(sketchId, shownTitle, false) : ops.current.openAccountLink(sketchId)),
      'Could not load link.',
    );
  }, [sketchId, shownTitle, isLocal, run, publish]);

  useEffect(
    () => () => {
      generation.current++;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const reset = () => {
    if (!sketchId) return;
    setCopied(false);
    void run(
      () => (isLocal ? publish(sketchId, shownTitle, true) : ops.current.resetAccountLink(sketchId)),
      'Could not reset the link.',
    );
  };

  const copy = async () => {
    if (!link?.url) return;
    try {
      await ops.current.copyText(link.url);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      setError('Could not copy the link.');
    }
  };

  const url = link?.enabled ? link.url : null;
  const count = link ? viewCountText(link.viewCount) : null;
  const service = operations.serviceName;

  return (
    <Dialog label="Share sketch" onDismiss={onClose} className="max-w-md">
      <div className="flex items-start justify-between gap-4">
        <h2 className="text-lg font-semibold">Share sketch</h2>
        <button type="button" aria-label="Close" title="Close" onClick={onClose} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
          <i className="fi fi-rr-cross-small" />
        </button>
      </div>
      <p className="mt-1 text-sm text-neutral-600">Share “{shownTitle}” with a public view-only link.</p>

      {!sketchId ? (
        <p className="mt-4 text-sm">Save this sketch first. The public link shows your latest saved version.</p>
      ) : url ? (
        <div className="mt-4 space-y-3">
          <p className="text-sm text-neutral-600">
            {isLocal
              ? `View-only still on ${service}. It does not appear in your web library or use cloud storage. Editing this sketch later won’t change the link until you share again.`
              : `View-only link to this Cloud sketch. It’s already in your ${service} library; anyone with the link can see your latest saved version.`}
          </p>
          <div className="flex items-center gap-2">
            <input
              readOnly
              aria-label="View-only link"
              value={url}
              onFocus={(event) => event.currentTarget.select()}
              className="min-w-0 flex-1 rounded-lg border border-neutral-300 px-2 py-1.5 text-sm"
            />
            <button type="button" onClick={() => void copy()} disabled={preparing} className="rounded-lg bg-accent px-3 py-1.5 text-sm font-medium text-on-accent disabled:opacity-60">
              {copied ? 'Copied!' : 'Copy link'}
            </button>
          </div>
          <div className="flex flex-wrap gap-2">
            {SOCIAL_SERVICES.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                title={label}
                aria-label={`Share on ${label}`}
                onClick={() => void ops.current.openExternal(socialShareUrl(id, url, shownTitle))}
                className="grid size-9 place-items-center rounded-full border border-neutral-200 hover:bg-neutral-100"
              >
                <i className={SOCIAL_ICONS[id]} />
              </button>
            ))}
          </div>
          <div className="flex items-center justify-between">
            <span className="text-sm text-neutral-600">{count}</span>
            <button type="button" onClick={reset} disabled={preparing} className="flex items-center gap-2 rounded-lg px-3 py-1.5 text-sm hover:bg-neutral-100 disabled:opacity-60">
              {preparing && <Spinner />}
              Reset link
            </button>
          </div>
          {error && (
            <p role="alert" className="text-sm text-red-700">
              {error}
            </p>
          )}
        </div>
      ) : preparing ? (
        <p role="status" className="mt-4 flex items-center gap-2 text-sm">
          <Spinner />
          Preparing link…
        </p>
      ) : (
        <p role="alert" className="mt-4 text-sm text-red-700">
          {error ?? 'Could not create a share link.'}
        </p>
      )}
    </Dialog>
  );
}

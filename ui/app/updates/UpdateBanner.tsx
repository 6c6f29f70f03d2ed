import { useEffect, useState } from 'react';
import mark from '../../assets/pennymoth-bug.png';
import { failureText, findOfferedUpdate, hostUpdater, installUpdate, markLater, type Updater } from './updateService';

interface UpdateBannerProps {
  updater?: Updater;
}

// Sits over the screens but under the title bar (z 10000). The check runs
// after the first screen has painted and never holds it up.
export function UpdateBanner({ updater = hostUpdater }: UpdateBannerProps) {
  const [version, setVersion] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void findOfferedUpdate(updater).then((update) => {
      if (live && update) setVersion(update.version);
    });
    return () => {
      live = false;
    };
  }, [updater]);

  if (version === null) return null;

  const later = () => {
    markLater(version);
    setVersion(null);
  };

  const install = async () => {
    setError(null);
    setInstalling(true);
    try {
      await installUpdate(updater);
      // The process is being replaced; nothing more to show.
    } catch (reason) {
      setError(failureText(reason));
      setInstalling(false);
    }
  };

  return (
    <div className="pointer-events-none fixed inset-x-0 bottom-6 z-[9000] flex justify-center px-4">
      <div
        role="dialog"
        aria-label="Desktop update available"
        className="pointer-events-auto flex w-full max-w-[28rem] items-start gap-3 rounded-2xl border border-neutral-200 bg-white p-4 shadow-xl"
      >
        <img src={mark} alt="" draggable={false} className="pm-mark size-8 shrink-0" />
        <div className="min-w-0 flex-1">
          <p className="text-xs font-semibold tracking-wide text-neutral-500 uppercase">Update</p>
          <p className="mt-0.5 text-sm font-semibold text-black">A new Pennymoth is ready</p>
          <p className="mt-0.5 text-sm text-neutral-600">Install it here. Pennymoth will restart when it is done.</p>
          {error !== null && (
            <p role="alert" className="mt-2 text-sm text-red-600">
              {error}
            </p>
          )}
          <div className="mt-3 flex justify-end gap-2">
            <button
              type="button"
              disabled={installing}
              onClick={later}
              className="rounded-lg border border-neutral-200 px-3 py-1.5 text-sm text-black hover:bg-neutral-50 disabled:opacity-50"
            >
              Later
            </button>
            <button
              type="button"
              disabled={installing}
              onClick={() => void install()}
              className="inline-flex items-center gap-1.5 rounded-lg bg-black px-3 py-1.5 text-sm text-white hover:bg-neutral-800 disabled:opacity-60"
            >
              {installing ? (
                <>
                  <span className="inline-block size-3.5 animate-spin rounded-full border-2 border-current border-t-transparent" />
                  Installing…
                </>
              ) : (
                <>
                  <i className="fi fi-rr-download" aria-hidden="true" />
                  Install
                </>
              )}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

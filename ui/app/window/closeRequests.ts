// Every way of closing the window goes through the leave guard first: the
// title bar's close button, and the host's close request (the window
// manager's close, Alt+F4), which the host only carries out once the
// document answers with `desktop_window_close`.
import { HostEvent, type Unlisten } from '../../services/bridge';
import { mayLeave as askGuard } from './leaveGuard';

/**
 * Asks the leave guard, then closes without asking again. However often the
 * user asks while the question is open, it is asked once.
 */
export function createCloseHandler(
  close: () => Promise<void>,
  mayLeave: () => Promise<boolean> = askGuard,
): () => Promise<void> {
  let asking = false;
  return async () => {
    if (asking) return;
    asking = true;
    try {
      if (await mayLeave()) await close();
    } finally {
      asking = false;
    }
  };
}

/** Answers the host's close requests until the returned function is called. */
export function answerCloseRequests(
  listen: (event: string, handler: (payload: unknown) => void) => Unlisten,
  closeAfterAsking: () => Promise<void>,
): Unlisten {
  return listen(HostEvent.windowCloseRequested, () => {
    void closeAfterAsking();
  });
}

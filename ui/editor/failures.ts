// Failures in words a painter understands. Engine and network internals
// ("Aborted()…", "TypeError: Failed to fetch", stack-ish text) never reach
// the screen: each kind of failure has its own sentence, and messages this
// app or its backend wrote for people pass through unchanged.

export const OFFLINE_TEXT = "Can't reach Pennymoth right now. Your changes will be saved when the connection is back.";
export const SAVE_FALLBACK_ERROR = 'Could not save sketch.';

function textOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof (failure as { message?: unknown }).message === 'string') return (failure as { message: string }).message;
  return '';
}

/**
 * The paint core stopped for good: an allocation failed and it aborted (every
 * later call throws), or the browser refused to grow its memory.
 */
export function coreAborted(failure: unknown): boolean {
  return /\bAborted\(|out of memory|Cannot enlarge memory|memory access out of bounds|RuntimeError: unreachable/i.test(textOf(failure));
}

/** The request never got an answer: the backend or the network is down. */
export function networkFailure(failure: unknown): boolean {
  const text = textOf(failure);
  return /Failed to fetch|NetworkError|Load failed|network ?error|ERR_CONNECTION|ERR_NETWORK|fetch failed|ECONNREFUSED/i.test(text);
}

/** Text written for programmers rather than people. */
function internal(text: string): boolean {
  return (
    coreAborted(text) ||
    networkFailure(text) ||
    /^(TypeError|RangeError|ReferenceError|SyntaxError|RuntimeError|InternalError|CompileError|LinkError)\b/.test(text) ||
    /\b(undefined|null) is not|is not a function|Cannot read propert|wasm|ASSERTIONS|\bat .*:\d+:\d+/i.test(text)
  );
}

/** A failure's own message when it was written for the user, else `fallback`. */
export function userMessage(failure: unknown, fallback: string): string {
  const text = textOf(failure).trim();
  if (!text || internal(text)) return fallback;
  return text;
}

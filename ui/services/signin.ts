// Google sign-in in the user's own browser: PKCE with the host's loopback
// listener and verifier store, plus the callback handling shared by the
// host event and deep links.
import { authorizationUrl, createChallenge, createVerifier, cryptoRandomBytes, subtleSha256 } from './pkce';
import type { RandomBytes, Sha256 } from './pkce';
import type { Unlisten } from './bridge';

export const GOOGLE_FAILED = 'Google sign-in failed.';
export const SIGN_IN_EXPIRED = 'Sign-in expired. Try Google again.';
export const UNSUPPORTED_PROVIDER = 'Unsupported sign-in provider.';
export const BROWSER_FAILED = 'Could not open the browser to sign in.';

/** Whether an address is the browser coming back from the sign-in. */
export function isSignInCallback(address: string): boolean {
  if (address.startsWith('pennymoth://')) return true;
  try {
    const url = new URL(address);
    return (url.hostname === '127.0.0.1' || url.hostname === 'localhost') && url.pathname === '/callback';
  } catch {
    return false;
  }
}

/** The query's pairs, then the fragment's; the fragment wins on a shared key. */
export function callbackParams(address: string): Map<string, string> {
  const hashAt = address.indexOf('#');
  const beforeHash = hashAt < 0 ? address : address.slice(0, hashAt);
  const fragment = hashAt < 0 ? '' : address.slice(hashAt + 1);
  const queryAt = beforeHash.indexOf('?');
  const query = queryAt < 0 ? '' : beforeHash.slice(queryAt + 1);
  const params = new Map<string, string>();
  for (const [key, value] of new URLSearchParams(query)) params.set(key, value);
  for (const [key, value] of new URLSearchParams(fragment)) params.set(key, value);
  return params;
}

export interface SignInDeps {
  backendUrl: string;
  backendKey: string;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Unlisten;
  setSession: (tokens: { access_token: string; refresh_token: string }) => Promise<{ error: { message: string } | null }>;
  fetch?: typeof fetch;
  random?: RandomBytes;
  sha256?: Sha256;
}

export interface SignIn {
  startSignIn(provider: string): Promise<void>;
  handleSignInCallback(address: string): Promise<void>;
  listenForSignInCallbacks(onError: (message: string) => void): Unlisten;
  clearPendingSignIn(): Promise<void>;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : '';
}

function firstText(body: unknown, keys: string[]): string | null {
  if (body === null || typeof body !== 'object') return null;
  for (const key of keys) {
    const value = (body as Record<string, unknown>)[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return null;
}

function addressList(payload: unknown): string[] {
  if (typeof payload === 'string') return [payload];
  if (Array.isArray(payload)) return payload.filter((entry): entry is string => typeof entry === 'string');
  return [];
}

export function createSignIn(deps: SignInDeps): SignIn {
  const send = deps.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const backendUrl = deps.backendUrl.replace(/\/$/, '');
  // Lives only as long as the page; the host's copy outlives reloads.
  let verifier: string | null = null;
  let pending = false;

  const clearPendingSignIn = async () => {
    verifier = null;
    pending = false;
    try {
      await deps.invoke('clear_oauth_pkce');
    } catch {
      // outside the host there is nothing to clear
    }
  };

  const adoptTokens = async (access_token: string, refresh_token: string) => {
    const { error } = await deps.setSession({ access_token, refresh_token });
    if (error) throw new Error(error.message || GOOGLE_FAILED);
  };

  const storedVerifier = async () => {
    if (verifier) return verifier;
    try {
      const stored = await deps.invoke('load_oauth_pkce');
      if (typeof stored === 'string' && stored.length >= 43) {
        verifier = stored;
        return stored;
      }
    } catch {
      // treated as no verifier
    }
    return null;
  };

  const exchangeCode = async (code: string, codeVerifier: string) => {
    const response = await send(`${backendUrl}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: {
        apikey: deps.backendKey,
        Authorization: `Bearer ${deps.backendKey}`,
        'Content-Type': 'application/json',
      },
      body: JSON.stringify({ auth_code: code, code_verifier: codeVerifier }),
    });
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      // an unreadable answer is a refusal without a message
    }
    const tokens = (body ?? {}) as { access_token?: unknown; refresh_token?: unknown };
    if (!response.ok || typeof tokens.access_token !== 'string' || typeof tokens.refresh_token !== 'string') {
      throw new Error(firstText(body, ['error_description', 'msg', 'message', 'error']) ?? GOOGLE_FAILED);
    }
    await adoptTokens(tokens.access_token, tokens.refresh_token);
  };

  const handleSignInCallback = async (address: string) => {
    if (!isSignInCallback(address)) return;
    // A callback this page did not ask for (a stale tab, a replay) is ignored.
    if (!pending && !verifier) return;
    const params = callbackParams(address);
    const failure = params.get('error_description') ?? params.get('error');
    if (failure !== undefined) {
      await clearPendingSignIn();
      throw new Error(failure || GOOGLE_FAILED);
    }
    // Tokens handed over in the address are never adopted: any web page can
    // send the loopback listener an address carrying its own account's
    // tokens. Only a code, which the backend exchanges against this page's
    // verifier, can finish the sign-in this page started.
    const code = params.get('code');
    if (!code) return;
    const codeVerifier = await storedVerifier();
    if (!codeVerifier) {
      await clearPendingSignIn();
      throw new Error(SIGN_IN_EXPIRED);
    }
    // A failure here leaves the sign-in pending so a repeated callback can finish it.
    await exchangeCode(code, codeVerifier);
    await clearPendingSignIn();
  };

  return {
    clearPendingSignIn,
    handleSignInCallback,

    async startSignIn(provider: string) {
      if (provider !== 'google') throw new Error(UNSUPPORTED_PROVIDER);
      await clearPendingSignIn();
      const fresh = createVerifier(deps.random ?? cryptoRandomBytes);
      const challenge = await createChallenge(fresh, deps.sha256 === undefined ? subtleSha256 : deps.sha256);
      verifier = fresh;
      try {
        await deps.invoke('save_oauth_pkce', { verifier: fresh });
      } catch {
        // the in-memory copy still completes a sign-in within this page
      }
      pending = true;
      try {
        await deps.invoke('open_url', { url: authorizationUrl(backendUrl, challenge) });
      } catch (error) {
        throw new Error(messageOf(error) || BROWSER_FAILED, { cause: error });
      }
    },

    listenForSignInCallbacks(onError) {
      const handle = (address: string) => {
        handleSignInCallback(address).catch((error: unknown) => onError(messageOf(error) || GOOGLE_FAILED));
      };
      const unlisteners: Unlisten[] = [];
      try {
        unlisteners.push(deps.listen('oauth-callback', (payload) => addressList(payload).forEach(handle)));
        unlisteners.push(deps.listen('deep-link://new-url', (payload) => addressList(payload).forEach(handle)));
      } catch {
        // no way to hear back; the time-out will tell the user
      }
      deps.invoke('deep_link_get_current').then(
        (current) => addressList(current).forEach(handle),
        () => {},
      );
      return () => unlisteners.forEach((unlisten) => unlisten());
    },
  };
}

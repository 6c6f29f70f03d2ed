import { describe, expect, it, vi } from 'vitest';
import { callbackParams, createSignIn, isSignInCallback, type SignInDeps } from './signin';

describe('isSignInCallback', () => {
  it.each([
    ['http://127.0.0.1:19847/callback?code=abc', true],
    ['http://localhost:19847/callback#access_token=x', true],
    ['pennymoth://auth?code=abc', true],
    ['http://127.0.0.1:19847/callbackfoo?code=abc', false],
    ['http://127.0.0.1:19847/callback/extra', false],
    ['https://evil.example/callback?code=abc', false],
    ['not an address', false],
  ])('%s → %s', (address, expected) => {
    expect(isSignInCallback(address)).toBe(expected);
  });
});

describe('callbackParams', () => {
  it('takes the query, then lets the fragment replace shared keys', () => {
    const params = callbackParams('http://127.0.0.1:19847/callback?code=q&state=1#code=f&error=denied');
    expect(Object.fromEntries(params)).toEqual({ code: 'f', state: '1', error: 'denied' });
  });

  it('reads a query that holds a "#" only up to it', () => {
    expect(Object.fromEntries(callbackParams('pennymoth://x?a=1#b=2?c=3'))).toEqual({ a: '1', b: '2?c=3' });
  });
});

const CALLBACK = 'http://127.0.0.1:19847/callback';
const VERIFIER = 'v'.repeat(43);

function harness(options: { hostVerifier?: string | null; exchange?: Array<{ status: number; body: unknown }> } = {}) {
  const hostCalls: Array<[string, Record<string, unknown> | undefined]> = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const answers = [...(options.exchange ?? [])];
  const fetch = vi.fn(async (_url: string, _init?: RequestInit) => {
    const answer = answers.shift() ?? { status: 500, body: {} };
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  });
  const setSession = vi.fn(async (_tokens: { access_token: string; refresh_token: string }) => ({ error: null }));
  const deps: SignInDeps = {
    backendUrl: 'http://backend.test/',
    backendKey: 'pk',
    invoke: async (cmd, args) => {
      hostCalls.push([cmd, args]);
      if (cmd === 'load_oauth_pkce') return options.hostVerifier ?? null;
      if (cmd === 'deep_link_get_current') return null;
      return null;
    },
    listen: (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    setSession,
    fetch: fetch as unknown as typeof globalThis.fetch,
    random: (count) => new Uint8Array(count).fill(7),
  };
  return { signIn: createSignIn(deps), hostCalls, fetch, setSession, listeners };
}

describe('Google sign-in', () => {
  it('refuses providers other than Google', async () => {
    await expect(harness().signIn.startSignIn('github')).rejects.toThrow('Unsupported sign-in provider.');
  });

  it('stores the verifier with the host and opens the authorization address', async () => {
    const { signIn, hostCalls } = harness();
    await signIn.startSignIn('google');
    const names = hostCalls.map(([cmd]) => cmd);
    expect(names).toEqual(['clear_oauth_pkce', 'save_oauth_pkce', 'open_url']);
    expect(hostCalls[1]![1]).toEqual({ verifier: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/) });
    expect(String(hostCalls[2]![1]!.url)).toMatch(/^http:\/\/backend\.test\/auth\/v1\/authorize\?provider=google&/);
  });

  it('ignores a callback when no sign-in was started in this page', async () => {
    const { signIn, fetch, setSession, hostCalls } = harness({ hostVerifier: VERIFIER });
    await signIn.handleSignInCallback(`${CALLBACK}?code=abc`);
    expect(fetch).not.toHaveBeenCalled();
    expect(setSession).not.toHaveBeenCalled();
    expect(hostCalls).toEqual([]);
  });

  it.each([
    ['fragment', `${CALLBACK}#access_token=attacker&refresh_token=attacker`],
    ['query', `${CALLBACK}?access_token=attacker&refresh_token=attacker`],
  ])('never adopts tokens handed over in the %s, and the sign-in stays pending', async (_where, address) => {
    const { signIn, fetch, setSession } = harness({
      exchange: [{ status: 200, body: { access_token: 'mine', refresh_token: 'mine-r' } }],
    });
    await signIn.startSignIn('google');
    await signIn.handleSignInCallback(address);
    expect(setSession).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();

    // the real callback still completes the sign-in this page started
    await signIn.handleSignInCallback(`${CALLBACK}?code=real`);
    expect(setSession).toHaveBeenCalledExactlyOnceWith({ access_token: 'mine', refresh_token: 'mine-r' });
    // finished: a replay is ignored
    await signIn.handleSignInCallback(`${CALLBACK}?code=again`);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('fails with the fragment error even when the query carries a code', async () => {
    const { signIn, fetch } = harness();
    await signIn.startSignIn('google');
    await expect(signIn.handleSignInCallback(`${CALLBACK}?code=abc#error=access_denied`)).rejects.toThrow('access_denied');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('keeps the verifier after a failed exchange so a second callback succeeds', async () => {
    const { signIn, fetch, setSession, hostCalls } = harness({
      exchange: [
        { status: 400, body: { msg: 'Code expired' } },
        { status: 200, body: { access_token: 'at', refresh_token: 'rt' } },
      ],
    });
    await signIn.startSignIn('google');
    const saved = hostCalls.find(([cmd]) => cmd === 'save_oauth_pkce')![1]!.verifier;
    await expect(signIn.handleSignInCallback(`${CALLBACK}?code=one`)).rejects.toThrow('Code expired');
    await signIn.handleSignInCallback(`${CALLBACK}?code=two`);

    expect(setSession).toHaveBeenCalledWith({ access_token: 'at', refresh_token: 'rt' });
    const [url, init] = fetch.mock.calls[1]!;
    expect(url).toBe('http://backend.test/auth/v1/token?grant_type=pkce');
    expect(init!.headers).toEqual({ apikey: 'pk', Authorization: 'Bearer pk', 'Content-Type': 'application/json' });
    expect(JSON.parse(init!.body as string)).toEqual({ auth_code: 'two', code_verifier: saved });
    expect(hostCalls.at(-1)![0]).toBe('clear_oauth_pkce');
  });

  it('reports an incomplete token answer as a failed sign-in', async () => {
    const { signIn } = harness({ exchange: [{ status: 200, body: { access_token: 'at' } }] });
    await signIn.startSignIn('google');
    await expect(signIn.handleSignInCallback(`${CALLBACK}?code=c`)).rejects.toThrow('Google sign-in failed.');
  });

  it('passes failures from the host event to the error handler', async () => {
    const { signIn, listeners } = harness();
    await signIn.startSignIn('google');
    const errors: string[] = [];
    const stop = signIn.listenForSignInCallbacks((message) => errors.push(message));
    listeners.get('oauth-callback')!(`${CALLBACK}?error_description=Nope`);
    await vi.waitFor(() => expect(errors).toEqual(['Nope']));
    stop();
    expect(listeners.size).toBe(0);
  });
});

import { useEffect, useRef, useState, type FormEvent } from 'react';
import mark from '../assets/pennymoth-bug.png';
import { signIn, signInWithPassword, signUpWithPassword } from '../services/auth';
import { GOOGLE_FAILED } from '../services/signin';
import { GoogleMark } from './GoogleMark';

type Mode = 'signIn' | 'signUp';

const TEXTS = {
  signIn: {
    heading: 'Welcome back',
    text: 'Sign in with the same account as the web app to access your sketches.',
    google: 'Log in with Google',
    submit: 'Log in',
    switchText: 'Need an account? ',
    switchLink: 'Sign up',
  },
  signUp: {
    heading: 'Create your account',
    text: 'Use the same account as the Pennymoth web app — your library is shared.',
    google: 'Sign up with Google',
    submit: 'Create account',
    switchText: 'Already have an account? ',
    switchLink: 'Log in',
  },
} as const;

// 24 px squares ruled by 1 px light lines.
const GRID_PAPER = {
  backgroundImage:
    'linear-gradient(to right, var(--color-neutral-200) 1px, transparent 1px), linear-gradient(to bottom, var(--color-neutral-200) 1px, transparent 1px)',
  backgroundSize: '24px 24px',
};

export const GOOGLE_WAIT_MS = 180000;
const TIMED_OUT =
  'Sign-in timed out. Add http://127.0.0.1:19847/callback to Supabase → Authentication → URL Configuration → Additional Redirect URLs, then try again.';
const FINISH_IN_BROWSER = "Finish signing in with Google in your browser. This window will update when you're done.";
const CONFIRM_EMAIL = 'Check your email to confirm your account, then sign in.';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : '';
}

export function SignInScreen() {
  const [mode, setMode] = useState<Mode>('signIn');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [working, setWorking] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const mounted = useRef(true);
  const texts = TEXTS[mode];

  useEffect(() => {
    mounted.current = true;
    const unlisten = signIn.listenForSignInCallbacks((message) => {
      if (!mounted.current) return;
      setError(message);
      setInfo(null);
      setWaiting(false);
    });
    return () => {
      mounted.current = false;
      unlisten();
    };
  }, []);

  useEffect(() => {
    if (!waiting) return;
    const timer = window.setTimeout(() => {
      setWaiting(false);
      setError(TIMED_OUT);
    }, GOOGLE_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [waiting]);

  const startGoogle = async () => {
    setError(null);
    setInfo(null);
    setWaiting(true);
    try {
      await signIn.startSignIn('google');
      if (mounted.current) setInfo(FINISH_IN_BROWSER);
    } catch (failure) {
      if (!mounted.current) return;
      setWaiting(false);
      setError(messageOf(failure) || GOOGLE_FAILED);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setWorking(true);
    setError(null);
    setInfo(null);
    if (mode === 'signIn') {
      const refusal = await signInWithPassword(email, password);
      if (!mounted.current) return;
      setWorking(false);
      if (refusal) setError(refusal);
      return;
    }
    const outcome = await signUpWithPassword(email, password);
    if (!mounted.current) return;
    setWorking(false);
    if (outcome.error) setError(outcome.error);
    else if (outcome.needsConfirmation) setInfo(CONFIRM_EMAIL);
  };

  const switchMode = () => {
    setMode(mode === 'signIn' ? 'signUp' : 'signIn');
    setError(null);
    setInfo(null);
  };

  return (
    <main style={GRID_PAPER} className="flex min-h-0 flex-1 items-center justify-center overflow-auto bg-neutral-100 p-6">
      <div className="w-full max-w-[28rem] rounded-2xl border border-neutral-200 bg-white p-8 shadow-lg">
        <div className="flex flex-col items-center text-center">
          <img src={mark} alt="" className="pm-mark size-14 rounded-xl" />
          <p className="mt-3 font-display text-[1.75rem] leading-tight">Pennymoth</p>
          <p className="text-sm text-neutral-500">Draw it. Keep it.</p>
          <h1 className="mt-6 text-xl font-semibold">{texts.heading}</h1>
          <p className="mt-1 text-sm text-neutral-600">{texts.text}</p>
        </div>

        <button
          type="button"
          onClick={startGoogle}
          disabled={waiting || working}
          className="mt-6 flex w-full items-center justify-center gap-2 rounded-full border border-neutral-300 bg-white px-4 py-2.5 text-sm font-medium hover:bg-neutral-50 disabled:opacity-60"
        >
          <GoogleMark />
          {waiting ? 'Waiting for Google…' : texts.google}
        </button>

        <div className="my-5 flex items-center gap-3 text-xs text-neutral-500" aria-hidden="true">
          <span className="h-px flex-1 bg-neutral-200" />
          or
          <span className="h-px flex-1 bg-neutral-200" />
        </div>

        <form onSubmit={submit} className="flex flex-col gap-3">
          <label className="flex flex-col gap-1 text-sm font-medium">
            Email
            <input
              type="email"
              required
              autoFocus
              autoComplete="email"
              placeholder="you@example.com"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              className="rounded-lg border border-neutral-300 px-3 py-2 font-normal"
            />
          </label>
          <label className="flex flex-col gap-1 text-sm font-medium">
            Password
            <input
              type="password"
              required
              minLength={6}
              autoComplete={mode === 'signIn' ? 'current-password' : 'new-password'}
              placeholder="••••••••"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              className="rounded-lg border border-neutral-300 px-3 py-2 font-normal"
            />
          </label>
          {error && (
            <p role="alert" className="text-sm text-red-600">
              {error}
            </p>
          )}
          {info && (
            <p role="status" className="text-sm text-neutral-500">
              {info}
            </p>
          )}
          <button
            type="submit"
            disabled={working || waiting}
            className="mt-1 rounded-lg bg-black px-4 py-2.5 text-sm font-medium text-white disabled:opacity-60"
          >
            {working ? 'Working…' : texts.submit}
          </button>
        </form>

        <p className="mt-5 text-center text-sm text-neutral-600">
          {texts.switchText}
          <button type="button" onClick={switchMode} className="font-medium text-black underline">
            {texts.switchLink}
          </button>
        </p>
      </div>
    </main>
  );
}

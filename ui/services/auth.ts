// The page's sign-in state: password sign-in and sign-up against the
// backend, Google sign-in through the host, and the session feed the root
// gate follows.
import type { Session } from '@supabase/supabase-js';
import { backend, currentSession } from './backend';
import { invoke, listen } from './bridge';
import { config } from './config';
import { createSignIn } from './signin';

export const signIn = createSignIn({
  backendUrl: config.backendUrl,
  backendKey: config.backendKey,
  invoke,
  listen,
  setSession: (tokens) => backend.auth.setSession(tokens),
});

export { currentSession };

/** Calls back with every change of the session; returns the unsubscribe. */
export function onSessionChange(handler: (session: Session | null) => void): () => void {
  const { data } = backend.auth.onAuthStateChange((_event, session) => handler(session));
  return () => data.subscription.unsubscribe();
}

/** The backend's refusal text, or null on success. */
export async function signInWithPassword(email: string, password: string): Promise<string | null> {
  const { error } = await backend.auth.signInWithPassword({ email, password });
  return error ? error.message : null;
}

export async function signUpWithPassword(
  email: string,
  password: string,
): Promise<{ error: string | null; needsConfirmation: boolean }> {
  const { data, error } = await backend.auth.signUp({ email, password });
  if (error) return { error: error.message, needsConfirmation: false };
  return { error: null, needsConfirmation: data.session === null };
}

export async function signOut(): Promise<void> {
  // A server that cannot be reached must not keep the user signed in here.
  const { error } = await backend.auth.signOut();
  if (error) await backend.auth.signOut({ scope: 'local' });
}

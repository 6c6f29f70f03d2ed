// The one backend client of the page, and the web-service requests that ride
// on its session.
import { createClient, type Session, type SupabaseClient, type User } from '@supabase/supabase-js';
import { config } from './config';
import { createAccountApi } from './account';
import { createWebApi, NOT_SIGNED_IN, webServiceCandidates } from './webApi';

export const backend: SupabaseClient = createClient(config.backendUrl, config.backendKey || 'missing-key', {
  auth: {
    persistSession: true,
    // Sign-in callbacks reach us through the host, never through our own
    // address; the client must not try to read one from it.
    detectSessionInUrl: false,
    flowType: 'pkce',
    autoRefreshToken: true,
  },
});

export async function currentSession(): Promise<Session | null> {
  const { data } = await backend.auth.getSession();
  return data.session;
}

/** The signed-in user, or the "Not signed in" failure. */
export async function requireUser(): Promise<User> {
  const session = await currentSession();
  if (!session) throw new Error(NOT_SIGNED_IN);
  return session.user;
}

export const webApi = createWebApi({
  candidates: webServiceCandidates(config.webUrl, config.webUrlAlternates),
  getAccessToken: async () => (await currentSession())?.access_token ?? null,
});

export const { postJson, postJsonKeepalive, postToWebService } = webApi;

export const accountApi = createAccountApi(webApi);

// The local backend for service tests run under Node: real clients signed up as fresh users.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { existsSync, readFileSync } from 'node:fs';

const infoFile = new URL('../../.pennymoth-local/backend.json', import.meta.url);
const info = existsSync(infoFile) ? (JSON.parse(readFileSync(infoFile, 'utf8')) as { url: string; publishableKey: string }) : null;

/** Whether a local backend answers; the tests that need one skip themselves otherwise. */
export const reachable = info ? await fetch(`${info.url}/health`).then((r) => r.ok, () => false) : false;

// Node 20 has no WebSocket; these tests never open the realtime channel.
export const client = () =>
  createClient(info!.url, info!.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class {} as never },
  });

export async function signUp(): Promise<SupabaseClient> {
  const c = client();
  const { error } = await c.auth.signUp({ email: `t${crypto.randomUUID().slice(0, 12)}@example.test`, password: 'correct horse' });
  if (error) throw error;
  return c;
}

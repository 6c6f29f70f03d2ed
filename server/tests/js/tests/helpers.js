// Shared set-up of the integration tests: the running local backend and
// clients of the real backend library.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
const info = JSON.parse(readFileSync(process.env.PM_BACKEND_JSON ?? path.join(root, '.pennymoth-local/backend.json'), 'utf8'));
export const url = info.url;
export const key = info.publishableKey;

export function client(options = {}) {
  return createClient(url, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...(options.auth ?? {}) },
    realtime: { transport: WebSocket, ...(options.realtime ?? {}) },
    db: { retry: false },
  });
}

export function email() {
  return `u${randomBytes(6).toString('hex')}@example.test`;
}

// A signed-up, signed-in user with its own client.
export async function user(options = {}) {
  const c = client(options);
  const address = email();
  const { data, error } = await c.auth.signUp({ email: address, password: 'correct horse' });
  if (error) throw error;
  return { c, id: data.user.id, email: address, token: data.session.access_token, session: data.session };
}

export async function api(token, pathName, body) {
  const res = await fetch(url + pathName, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

export function waitFor(predicate, ms = 5000, what = 'condition') {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      let value;
      try {
        value = predicate();
      } catch (e) {
        return reject(e);
      }
      if (value) return resolve(value);
      if (Date.now() - started > ms) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 20);
    };
    tick();
  });
}

// A WebSocket class that remembers its sockets, so a test can drop them.
export function trackedTransport() {
  const sockets = [];
  class Tracked extends WebSocket {
    constructor(...args) {
      super(...args);
      sockets.push(this);
    }
  }
  return { Tracked, sockets };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function subscribed(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    });
  });
}

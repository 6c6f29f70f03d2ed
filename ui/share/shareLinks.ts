// View-only links: account sketches keep a row in `sketch_public_links`;
// sketches on the computer publish a still through the web service, with the
// desktop host as the fallback.
import type { SupabaseClient } from '@supabase/supabase-js';
import type { ErrorRecord } from '../services/webApi';
import { NOT_SIGNED_IN } from '../services/webApi';

export interface ShareLink {
  enabled: boolean;
  token: string | null;
  url: string | null;
  viewCount: number;
}

export type ShareResult = ShareLink | ErrorRecord;

export const SKETCH_NOT_FOUND = 'Sketch not found';
export const FAILED_TO_CREATE = 'Failed to create link';
export const CANVAS_NOT_READY = 'Canvas not ready.';

/** 16 random bytes as 32 lowercase hexadecimal digits. */
export function randomShareToken(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function viewUrl(webUrl: string, token: string): string {
  return `${webUrl.replace(/\/+$/, '')}/view/${token}`;
}

export function isShareFailure(result: ShareResult): result is ErrorRecord {
  return 'error' in result;
}

interface LinkRow {
  id?: string;
  token?: string | null;
  enabled?: boolean | null;
  view_count?: number | null;
}

export interface AccountLinkDeps {
  client: SupabaseClient;
  /** The signed-in user's id, or null. */
  userId: () => Promise<string | null>;
  webUrl: string;
}

function message(error: unknown, fallback: string): string {
  const text = (error as { message?: unknown } | null)?.message;
  return typeof text === 'string' && text !== '' ? text : fallback;
}

export function createAccountLinks({ client, userId, webUrl }: AccountLinkDeps) {
  const links = () => client.from('sketch_public_links');

  /** The user's id once the sketch is known to be theirs, else the failure. */
  async function owner(sketchId: string): Promise<string | ErrorRecord> {
    const user = await userId();
    if (!user) return { error: NOT_SIGNED_IN };
    const { data, error } = await client.from('sketches').select('id').eq('id', sketchId).eq('user_id', user).maybeSingle();
    if (error) return { error: message(error, SKETCH_NOT_FOUND) };
    if (!data) return { error: SKETCH_NOT_FOUND };
    return user;
  }

  const linkOf = (row: { token?: string | null; enabled?: boolean | null; view_count?: number | null }, enabled: boolean): ShareLink => {
    const token = row.token ?? null;
    return { enabled, token, url: enabled && token ? viewUrl(webUrl, token) : null, viewCount: row.view_count ?? 0 };
  };

  async function insertLink(sketchId: string, user: string, token: string): Promise<ShareResult> {
    const { data, error } = await links()
      .insert({ sketch_id: sketchId, user_id: user, token, enabled: true })
      .select('token, view_count')
      .maybeSingle<LinkRow>();
    if (error) return { error: message(error, FAILED_TO_CREATE) };
    if (!data) return { error: FAILED_TO_CREATE };
    return linkOf(data, true);
  }

  return {
    async getShareLink(sketchId: string): Promise<ShareResult> {
      const user = await owner(sketchId);
      if (typeof user !== 'string') return user;
      const { data, error } = await links().select('token, enabled, view_count').eq('sketch_id', sketchId).maybeSingle<LinkRow>();
      if (error) return { error: message(error, 'Could not load link.') };
      if (!data) return { enabled: false, token: null, url: null, viewCount: 0 };
      return linkOf(data, data.enabled === true);
    },

    async enableShareLink(sketchId: string): Promise<ShareResult> {
      const user = await owner(sketchId);
      if (typeof user !== 'string') return user;
      const { data, error } = await links().select('id, token, view_count').eq('sketch_id', sketchId).maybeSingle<LinkRow>();
      if (error) return { error: message(error, 'Could not load link.') };
      if (!data) return insertLink(sketchId, user, randomShareToken());
      const update = await links().update({ enabled: true, updated_at: new Date().toISOString() }).eq('id', data.id);
      if (update.error) return { error: message(update.error, 'Could not load link.') };
      return linkOf(data, true);
    },

    async resetShareLink(sketchId: string): Promise<ShareResult> {
      const user = await owner(sketchId);
      if (typeof user !== 'string') return user;
      const token = randomShareToken();
      const { data, error } = await links().select('id, view_count').eq('sketch_id', sketchId).maybeSingle<LinkRow>();
      if (error) return { error: message(error, 'Could not reset the link.') };
      if (!data) return insertLink(sketchId, user, token);
      // One row per sketch holding only the new token: the old address names nothing from now on.
      const update = await links().update({ token, enabled: true, updated_at: new Date().toISOString() }).eq('id', data.id);
      if (update.error) return { error: message(update.error, 'Could not reset the link.') };
      return linkOf({ token, view_count: data.view_count }, true);
    },
  };
}

export type AccountLinks = ReturnType<typeof createAccountLinks>;

/** A computer sketch's picture as the editor makes it: the still, its thumbnail and the canvas size. */
export interface StillPicture {
  width: number;
  height: number;
  snapshot: string;
  thumbnail: string;
}

export interface LocalStill extends StillPicture {
  localKey: string;
  title: string;
}

export interface LocalStillDeps {
  userId: () => Promise<string | null>;
  postJson: (path: string, body: unknown) => Promise<Record<string, unknown> | ErrorRecord>;
  insideHost: () => boolean;
  invokeHost: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  now?: () => Date;
}

function answerLink(answer: Record<string, unknown>): ShareLink {
  const token = typeof answer.token === 'string' ? answer.token : null;
  return {
    enabled: answer.enabled !== false,
    token,
    url: typeof answer.url === 'string' ? answer.url : null,
    viewCount: typeof answer.viewCount === 'number' ? answer.viewCount : 0,
  };
}

function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  return message(error, fallback);
}

/** Publishes the still of a computer sketch and answers its link. */
export async function publishLocalStill(deps: LocalStillDeps, still: LocalStill, rotateToken = false): Promise<ShareResult> {
  const user = await deps.userId();
  if (!user) return { error: NOT_SIGNED_IN };
  const request = { ...still, rotateToken };
  let failure: string | null = null;
  try {
    const answer = await deps.postJson('/api/desktop/share-still', request);
    if (typeof (answer as Record<string, unknown>).url === 'string') return answerLink(answer as Record<string, unknown>);
    const error = (answer as { error?: unknown }).error;
    if (typeof error === 'string' && error !== '') failure = error;
  } catch (error) {
    failure = failureText(error, 'Could not load link.');
  }
  // Outside the desktop there is nothing to fall back on.
  if (failure !== null && !deps.insideHost()) return { error: failure };
  try {
    const answer = await deps.invokeHost('publish_local_share_still', {
      ...request,
      userId: user,
      updatedAt: (deps.now?.() ?? new Date()).toISOString(),
    });
    if (answer && typeof answer === 'object') return answerLink(answer as Record<string, unknown>);
    return { error: failure ?? 'Could not load link.' };
  } catch (error) {
    return { error: failureText(error, failure ?? 'Could not load link.') };
  }
}

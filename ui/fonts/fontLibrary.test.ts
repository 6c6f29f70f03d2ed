// The font service over the real backend client, as two users under the database's
// access rules. Skipped when no local backend runs.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { existsSync, readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../services/backend', () => ({ backend: null }));

const { addCommunityFont, deleteUserFont, linkCommunityFont, listCommunityFonts, listUserFonts, publishFont, recordFontDownload, saveUserFont, toggleFontHeart, unpublishFont } =
  await import('./fontLibrary');

const infoFile = new URL('../../.pennymoth-local/backend.json', import.meta.url);
const info = existsSync(infoFile) ? (JSON.parse(readFileSync(infoFile, 'utf8')) as { url: string; publishableKey: string }) : null;
const reachable = info ? await fetch(`${info.url}/health`).then((r) => r.ok, () => false) : false;

const FILE = `data:font/ttf;base64,${readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf').toString('base64')}`;

// Node 20 has no WebSocket; these tests never open the realtime channel.
const client = () =>
  createClient(info!.url, info!.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class {} as never },
  });

async function signUp(): Promise<SupabaseClient> {
  const c = client();
  const { error } = await c.auth.signUp({ email: `f${crypto.randomUUID().slice(0, 12)}@example.test`, password: 'correct horse' });
  if (error) throw error;
  return c;
}

const draft = (fields: Partial<Parameters<typeof saveUserFont>[0]> = {}) => ({
  name: 'Old Style',
  description: '',
  fontStyle: 'serif',
  fileUrl: FILE,
  fileKey: `desktop-${crypto.randomUUID()}`,
  fileName: 'old-style.ttf',
  ...fields,
});

// Round trips to a real backend: a loaded machine takes longer than the default five seconds.
describe.skipIf(!reachable)('font service', { timeout: 60_000 }, () => {
  let author: SupabaseClient;
  let fan: SupabaseClient;
  beforeAll(async () => {
    [author, fan] = await Promise.all([signUp(), signUp()]);
  });

  it('refuses what it must before asking the backend', async () => {
    const signedOut = client();
    const cases: Array<[SupabaseClient, Parameters<typeof saveUserFont>[0], string]> = [
      [signedOut, draft(), 'Not authenticated'],
      [author, draft({ name: '   ' }), 'Font name is required.'],
      [author, draft({ name: 'Bold <script>' }), 'Font names cannot contain < or >.'],
      [author, draft({ fontStyle: null }), 'Choose whether this font is serif, sans serif, or decorative.'],
      [author, draft({ fontStyle: 'script' }), 'Choose whether this font is serif, sans serif, or decorative.'],
      [author, draft({ fileKey: ' ' }), 'Font file is required.'],
    ];
    for (const [client, fields, message] of cases) expect(await saveUserFont(fields, client)).toEqual({ error: message });
    expect(await listUserFonts(author)).toEqual([]);
    expect(await listUserFonts(signedOut)).toEqual([]);
  });

  it('shares, is liked and added once by another user, and is taken down', async () => {
    const saved = await saveUserFont(draft({ name: '  Old   Style ' }), author);
    if (!('font' in saved)) throw new Error(saved.error);
    expect(saved.font).toMatchObject({ name: 'Old Style', fontStyle: 'serif', fileUrl: FILE, communityFontId: null });

    // The stored style wins over the one the caller passes.
    const shared = await publishFont(
      { localFontId: saved.font.id, ...draft(), fontStyle: 'decorative', authorDisplayName: 'Ada', authorAvatarUrl: null },
      author,
    );
    if (!('font' in shared)) throw new Error(shared.error);
    expect(shared.font).toMatchObject({ fontStyle: 'serif', heartsCount: 0, downloadsCount: 0, hearted: false, fileUrl: null });
    expect(await linkCommunityFont(saved.font.id, shared.font.id, author)).toEqual({});
    // Sharing again updates the same community row.
    const again = await publishFont({ localFontId: saved.font.id, ...draft(), authorDisplayName: 'Ada', authorAvatarUrl: null }, author);
    expect('font' in again && again.font.id).toBe(shared.font.id);

    const add = { communityFontId: shared.font.id, ...draft(), fontStyle: 'sans', authorDisplayName: '' };
    expect(await addCommunityFont(add, author)).toEqual({ error: "You can't add your own font from the community tab." });
    const first = await addCommunityFont(add, fan);
    if (!('font' in first)) throw new Error(first.error);
    expect(first.font).toMatchObject({ sourceCommunityFontId: shared.font.id, fontStyle: 'serif', authorDisplayName: 'Community' });
    expect(first.alreadySaved).toBeUndefined();
    const second = await addCommunityFont(add, fan);
    expect(second).toMatchObject({ alreadySaved: true, font: { id: first.font.id } });

    expect(await recordFontDownload(shared.font.id, fan)).toEqual({ downloadsCount: 1 });
    expect(await recordFontDownload(shared.font.id, fan)).toEqual({ downloadsCount: 1, alreadyRecorded: true });
    expect(await toggleFontHeart(shared.font.id, fan)).toEqual({ hearted: true, heartsCount: 1 });

    const seen = (await listCommunityFonts(fan)).find((f) => f.id === shared.font.id);
    expect(seen).toMatchObject({ hearted: true, heartsCount: 1, downloadsCount: 1, fileUrl: null });
    const mine = (await listUserFonts(author)).find((f) => f.id === saved.font.id);
    expect(mine).toMatchObject({ communityFontId: shared.font.id, communityHeartsCount: 1, communityDownloadsCount: 1 });

    expect(await toggleFontHeart(shared.font.id, fan)).toEqual({ hearted: false, heartsCount: 0 });
    // Only the author's take-down removes the row.
    await unpublishFont(shared.font.id, fan);
    expect((await listCommunityFonts(fan)).some((f) => f.id === shared.font.id)).toBe(true);
    expect(await unpublishFont(shared.font.id, author)).toEqual({});
    expect((await listCommunityFonts(fan)).some((f) => f.id === shared.font.id)).toBe(false);
    expect((await listUserFonts(author)).find((f) => f.id === saved.font.id)?.communityFontId).toBeNull();
    // The fan's copy is theirs to keep; deleting it is theirs alone.
    expect(await deleteUserFont(first.font.id, author)).toEqual({});
    expect((await listUserFonts(fan)).map((f) => f.id)).toEqual([first.font.id]);
    expect(await deleteUserFont(first.font.id, fan)).toEqual({});
    expect(await listUserFonts(fan)).toEqual([]);
  });
});

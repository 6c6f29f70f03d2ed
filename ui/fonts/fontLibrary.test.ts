// The font service over the real backend client, as two users under the database's
// access rules. Skipped when no local backend runs.
import type { SupabaseClient } from '@supabase/supabase-js';
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../services/backend', () => ({ backend: null }));

const { client, reachable, signUp } = await import('../hub/testBackend');

const { addCommunityFont, linkCommunityFont, listCommunityFonts, listUserFonts, loadCommunityFontFiles, publishFont, saveUserFont, unpublishFont } = await import('./fontLibrary');

const FILE = `data:font/ttf;base64,${readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf').toString('base64')}`;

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

  // The flow both catalogues share is tested in `hub/catalogue.test.ts`; this is what fonts add to it.
  it('keeps the stored style and leaves the files out of the community list', async () => {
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

    const first = await addCommunityFont({ communityFontId: shared.font.id, ...draft(), fontStyle: 'sans', authorDisplayName: '' }, fan);
    if (!('font' in first)) throw new Error(first.error);
    expect(first.font).toMatchObject({ sourceCommunityFontId: shared.font.id, fontStyle: 'serif', authorDisplayName: 'Community', fileUrl: FILE });

    const seen = (await listCommunityFonts(fan)).find((f) => f.id === shared.font.id);
    expect(seen).toMatchObject({ fontStyle: 'serif', fileUrl: null });
    expect(await loadCommunityFontFiles([shared.font.id], fan)).toEqual(new Map([[shared.font.id, FILE]]));
    expect(await unpublishFont(shared.font.id, author)).toEqual({});
  });
});

// The share, like, add, download and take-down flow both catalogues run through the shared
// core, over the real backend client as two users under the database's access rules.
// Skipped when no local backend runs.
import type { SupabaseClient } from '@supabase/supabase-js';
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../services/backend', () => ({ backend: null }));

const { client, reachable, signUp } = await import('./testBackend');

const brushes = await import('../brushes/brushLibrary');
const { listUserBrushes } = await import('../brushes/userBrushes');
const fonts = await import('../fonts/fontLibrary');

const FONT_FILE = `data:font/ttf;base64,${readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf').toString('base64')}`;

function must<T extends object>(result: T | { error: string }): T {
  if ('error' in result && typeof result.error === 'string') throw new Error(result.error);
  return result as T;
}

interface Own {
  id: string;
  communityId: string | null;
  hearts?: number;
  downloads?: number;
}

/** One catalogue as the flow sees it: the same steps, each catalogue's own calls. */
interface Flow {
  save(c: SupabaseClient): Promise<string>;
  publish(c: SupabaseClient, localId: string): Promise<string>;
  link(c: SupabaseClient, localId: string, communityId: string): Promise<object>;
  add(c: SupabaseClient, communityId: string): Promise<{ id: string; alreadySaved?: boolean } | { error: string }>;
  own(c: SupabaseClient): Promise<Own[]>;
  community(c: SupabaseClient): Promise<Array<{ id: string; hearted: boolean; heartsCount: number; downloadsCount: number }>>;
  heart(c: SupabaseClient, id: string): Promise<object>;
  download(c: SupabaseClient, id: string): Promise<object>;
  unpublish(c: SupabaseClient, id: string): Promise<object>;
  remove(c: SupabaseClient, id: string): Promise<object>;
  ownAddMessage: string;
}

const flows: Array<[string, Flow]> = [
  [
    'brushes',
    {
      save: async (c) => must(await brushes.saveUserBrush({ name: 'Ink', description: '', settings: { spacing: 5 }, previewDataUrl: null, imageTextureDataUrl: null }, c)).brush.id,
      publish: async (c, localId) =>
        must(
          await brushes.publishBrush(
            { localBrushId: localId, name: 'Ink', description: '', settings: { spacing: 5 }, previewDataUrl: null, authorDisplayName: 'Ada', authorAvatarUrl: null },
            c,
          ),
        ).brush.id,
      link: (c, localId, communityId) => brushes.linkCommunityBrush(localId, communityId, c),
      add: async (c, communityId) => {
        const r = await brushes.addCommunityBrush({ communityBrushId: communityId, name: 'Ink', description: '', settings: {}, previewDataUrl: null, authorDisplayName: '' }, c);
        return 'brush' in r ? { id: r.brush.id, alreadySaved: r.alreadySaved } : r;
      },
      own: async (c) =>
        (await listUserBrushes(false, c)).map((b) => ({ id: b.id, communityId: b.communityBrushId, hearts: b.communityHeartsCount, downloads: b.communityDownloadsCount })),
      community: (c) => brushes.listCommunityBrushes({}, c),
      heart: (c, id) => brushes.toggleBrushHeart(id, c),
      download: (c, id) => brushes.recordBrushDownload(id, c),
      unpublish: (c, id) => brushes.unpublishBrush(id, c),
      remove: (c, id) => brushes.deleteUserBrush(id, c),
      ownAddMessage: "You can't add your own brush from the community tab.",
    },
  ],
  [
    'fonts',
    {
      save: async (c) =>
        must(await fonts.saveUserFont({ name: 'Old Style', description: '', fontStyle: 'serif', fileUrl: FONT_FILE, fileKey: `k-${crypto.randomUUID()}`, fileName: 'a.ttf' }, c)).font.id,
      publish: async (c, localId) =>
        must(
          await fonts.publishFont(
            { localFontId: localId, name: 'Old Style', description: '', fileUrl: FONT_FILE, fileKey: 'k', fileName: 'a.ttf', authorDisplayName: 'Ada', authorAvatarUrl: null },
            c,
          ),
        ).font.id,
      link: (c, localId, communityId) => fonts.linkCommunityFont(localId, communityId, c),
      add: async (c, communityId) => {
        const r = await fonts.addCommunityFont(
          { communityFontId: communityId, name: 'Old Style', description: '', fontStyle: 'sans', fileUrl: FONT_FILE, fileKey: 'k', fileName: 'a.ttf', authorDisplayName: '' },
          c,
        );
        return 'font' in r ? { id: r.font.id, alreadySaved: r.alreadySaved } : r;
      },
      own: async (c) =>
        (await fonts.listUserFonts(c)).map((f) => ({ id: f.id, communityId: f.communityFontId, hearts: f.communityHeartsCount, downloads: f.communityDownloadsCount })),
      community: (c) => fonts.listCommunityFonts(c),
      heart: (c, id) => fonts.toggleFontHeart(id, c),
      download: (c, id) => fonts.recordFontDownload(id, c),
      unpublish: (c, id) => fonts.unpublishFont(id, c),
      remove: (c, id) => fonts.deleteUserFont(id, c),
      ownAddMessage: "You can't add your own font from the community tab.",
    },
  ],
];

// Round trips to a real backend: a loaded machine takes longer than the default five seconds.
describe.skipIf(!reachable).each(flows)('the %s catalogue', { timeout: 60_000 }, (_name, flow) => {
  let author: SupabaseClient;
  let fan: SupabaseClient;
  beforeAll(async () => {
    [author, fan] = await Promise.all([signUp(), signUp()]);
  });

  it('shares, is liked and added once by another user, and is taken down', async () => {
    const localId = await flow.save(author);
    const communityId = await flow.publish(author, localId);
    expect(await flow.link(author, localId, communityId)).toEqual({});
    // Sharing again updates the same community row.
    expect(await flow.publish(author, localId)).toBe(communityId);

    expect(await flow.add(author, communityId)).toEqual({ error: flow.ownAddMessage });
    const first = must(await flow.add(fan, communityId));
    expect(first.alreadySaved).toBeUndefined();
    expect(await flow.add(fan, communityId)).toEqual({ id: first.id, alreadySaved: true });

    expect(await flow.download(fan, communityId)).toEqual({ downloadsCount: 1 });
    expect(await flow.download(fan, communityId)).toEqual({ downloadsCount: 1, alreadyRecorded: true });
    expect(await flow.heart(fan, communityId)).toEqual({ hearted: true, heartsCount: 1 });

    const seen = (await flow.community(fan)).find((i) => i.id === communityId);
    expect(seen).toMatchObject({ hearted: true, heartsCount: 1, downloadsCount: 1 });
    expect((await flow.community(author)).find((i) => i.id === communityId)?.hearted).toBe(false);
    expect((await flow.own(author)).find((i) => i.id === localId)).toMatchObject({ communityId, hearts: 1, downloads: 1 });

    expect(await flow.heart(fan, communityId)).toEqual({ hearted: false, heartsCount: 0 });
    // Only the author's take-down removes the row.
    await flow.unpublish(fan, communityId);
    expect((await flow.community(fan)).some((i) => i.id === communityId)).toBe(true);
    expect(await flow.unpublish(author, communityId)).toEqual({});
    expect((await flow.community(fan)).some((i) => i.id === communityId)).toBe(false);
    expect((await flow.own(author)).find((i) => i.id === localId)?.communityId).toBeNull();
    // The fan's copy is theirs to keep; deleting it is theirs alone.
    expect(await flow.remove(author, first.id)).toEqual({});
    expect((await flow.own(fan)).map((i) => i.id)).toEqual([first.id]);
    expect(await flow.remove(fan, first.id)).toEqual({});
    expect(await flow.own(fan)).toEqual([]);
  });

  it('refuses every change when signed out', async () => {
    const signedOut = client();
    const refused = { error: 'Not authenticated' };
    expect(await flow.add(signedOut, crypto.randomUUID())).toEqual(refused);
    expect(await flow.unpublish(signedOut, crypto.randomUUID())).toEqual(refused);
    expect(await flow.download(signedOut, crypto.randomUUID())).toEqual(refused);
    expect(await flow.heart(signedOut, crypto.randomUUID())).toMatchObject(refused);
    expect(await flow.community(signedOut)).toEqual([]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { publishLocalStill, randomShareToken, type LocalStillDeps } from './shareLinks';
import { socialShareUrl, viewCountText } from './socialPosts';

describe('social posts', () => {
  const link = 'https://pm.example/view/abc?x=1&y=2';
  const title = 'Cats & "dogs"';

  it.each([
    ['x', 'https://twitter.com/intent/tweet', { url: link, text: `Check out my sketch "${title}" on Pennymoth` }],
    ['facebook', 'https://www.facebook.com/sharer/sharer.php', { u: link }],
    ['linkedin', 'https://www.linkedin.com/sharing/share-offsite/', { url: link }],
    ['reddit', 'https://www.reddit.com/submit', { url: link, title }],
    ['whatsapp', 'https://wa.me/', { text: `Check out my sketch "${title}" on Pennymoth: ${link}` }],
  ] as const)('%s carries the link and text encoded', (id, base, params) => {
    const address = new URL(socialShareUrl(id, link, title));
    expect(`${address.origin}${address.pathname}`).toBe(base);
    expect(Object.fromEntries(address.searchParams)).toEqual(params);
  });

  it('email has no address, a subject and the link on its own line', () => {
    const address = socialShareUrl('email', link, title);
    expect(address.startsWith('mailto:?')).toBe(true);
    const params = new URLSearchParams(address.slice('mailto:?'.length));
    expect(params.get('subject')).toBe(`Sketch: ${title}`);
    expect(params.get('body')).toBe(`View my sketch on Pennymoth:\n${link}`);
    // A "+" would read as a literal plus in mail programs.
    expect(address).not.toContain('+');
  });

  it('counts views in words only above zero', () => {
    expect([0, 1, 2].map(viewCountText)).toEqual([null, 'Viewed 1 time', 'Viewed 2 times']);
  });
});

describe('publishing a computer sketch', () => {
  const still = { localKey: 'local-1', title: 'T', width: 10, height: 5, snapshot: 'data:image/jpeg;base64,AA==', thumbnail: 'data:image/jpeg;base64,AA==' };
  const hostAnswer = { enabled: true, token: 'h'.repeat(32), url: 'https://host/view/h', viewCount: 0 };

  function deps(answer: () => Promise<Record<string, unknown>>, insideHost: boolean) {
    const invokeHost = vi.fn(async () => hostAnswer);
    const d: LocalStillDeps = { userId: async () => 'u1', postJson: answer, insideHost: () => insideHost, invokeHost, now: () => new Date(0) };
    return { d, invokeHost };
  }

  it('takes the web service answer when it has a link', async () => {
    const { d, invokeHost } = deps(async () => ({ enabled: true, token: 't', url: 'https://web/view/t', viewCount: 3 }), true);
    expect(await publishLocalStill(d, still)).toEqual({ enabled: true, token: 't', url: 'https://web/view/t', viewCount: 3 });
    expect(invokeHost).not.toHaveBeenCalled();
  });

  it.each([
    ['a failure outside the desktop', async () => ({ error: 'Invalid still' }), false, { error: 'Invalid still' }],
    ['no answer outside the desktop', async () => Promise.reject(new Error('Could not reach')), false, { error: 'Could not reach' }],
    ['a failure inside the desktop', async () => ({ error: 'Invalid still' }), true, hostAnswer],
    ['an answer without link or error', async () => ({}), false, hostAnswer],
  ] as const)('%s', async (_name, answer, insideHost, want) => {
    const { d, invokeHost } = deps(answer as () => Promise<Record<string, unknown>>, insideHost);
    expect(await publishLocalStill(d, still, true)).toEqual(want);
    if (want === hostAnswer) {
      expect(invokeHost).toHaveBeenCalledWith('publish_local_share_still', { ...still, rotateToken: true, userId: 'u1', updatedAt: '1970-01-01T00:00:00.000Z' });
    }
  });

  it('needs a signed-in user', async () => {
    const { d } = deps(async () => ({}), true);
    expect(await publishLocalStill({ ...d, userId: async () => null }, still)).toEqual({ error: 'Not signed in' });
  });
});

it('share tokens are 32 lowercase hex digits and differ', () => {
  const tokens = new Set(Array.from({ length: 50 }, randomShareToken));
  expect(tokens.size).toBe(50);
  for (const t of tokens) expect(t).toMatch(/^[0-9a-f]{32}$/);
});

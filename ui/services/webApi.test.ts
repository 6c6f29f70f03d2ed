import { describe, expect, it, vi } from 'vitest';
import {
  CONNECTION_ERROR,
  createWebApi,
  liveTokenFromInput,
  parseJsonLenient,
  webServiceCandidates,
} from './webApi';

type Reply = { status: number; body: string } | 'refused';

// A fetch that answers per origin; records what was sent.
function fakeFetch(replies: Record<string, Reply>) {
  return vi.fn(async (input: string | URL | Request, _init?: RequestInit) => {
    const url = new URL(String(input));
    const reply = replies[url.origin];
    if (reply === undefined || reply === 'refused') throw new TypeError('fetch failed');
    return new Response(reply.body, { status: reply.status });
  });
}

const A = 'https://a.pennymoth.test';
const B = 'https://b.pennymoth.test';

function api(replies: Record<string, Reply>, token: string | null = 'token-1') {
  const fetch = fakeFetch(replies);
  return { fetch, web: createWebApi({ candidates: [A, B], getAccessToken: async () => token, fetch }) };
}

describe('webServiceCandidates', () => {
  it.each([
    ['one address', A, [], [A]],
    ['a trailing slash', `${A}/`, [], [A, `${A}/`]],
    ['alternates, blanks and repeats', A, [B, '', A, undefined], [A, B]],
    ['at most three alternates', A, ['https://1', 'https://2', 'https://3', 'https://4'], [A, 'https://1', 'https://2', 'https://3']],
  ])('%s', (_case, primary, alternates, expected) => {
    expect(webServiceCandidates(primary, alternates)).toEqual(expected);
  });
});

describe('parseJsonLenient', () => {
  it.each([
    ['{"a":1}', { json: true, value: { a: 1 } }],
    ['  [1]\n', { json: true, value: [1] }],
    ['', { json: false }],
    ['   ', { json: false }],
    ['<html><body>502 Bad Gateway</body></html>', { json: false }],
    ['{"a":', { json: false }],
  ])('%j', (text, expected) => {
    expect(parseJsonLenient(text)).toEqual(expected);
  });
});

describe('postJson', () => {
  it('sends the JSON body with the bearer token to the first candidate', async () => {
    const { fetch, web } = api({ [A]: { status: 200, body: '{"token":"abc"}' } });
    await expect(web.postJson('/api/desktop/inbox', { action: 'respondLive', inviteId: 'i', accept: true })).resolves.toEqual({
      token: 'abc',
    });
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe(`${A}/api/desktop/inbox`);
    expect(init).toMatchObject({
      method: 'POST',
      headers: { Authorization: 'Bearer token-1', 'Content-Type': 'application/json' },
      body: '{"action":"respondLive","inviteId":"i","accept":true}',
    });
  });

  it.each<[string, Reply]>([
    ['refuses the connection', 'refused'],
    ['answers a 502 HTML page', { status: 502, body: '<html>Bad Gateway</html>' }],
    ['answers an empty body', { status: 200, body: '' }],
  ])('moves on when the first candidate %s', async (_case, first) => {
    const { fetch, web } = api({ [A]: first, [B]: { status: 200, body: '{"participants":[]}' } });
    await expect(web.postJson('/api/desktop/live-session', { action: 'participants' })).resolves.toEqual({ participants: [] });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('stops at the first JSON answer even when it is an error status', async () => {
    const { fetch, web } = api({ [A]: { status: 400, body: '{"error":"Session has ended."}' }, [B]: { status: 200, body: '{}' } });
    await expect(web.postJson('/api/desktop/live-session', {})).resolves.toEqual({ error: 'Session has ended.' });
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an error record with status 200 is returned', 200, '{"error":"Invite not found."}', { error: 'Invite not found.' }],
    ['a success answer is returned unchanged', 200, '[{"id":"r1"}]', [{ id: 'r1' }]],
  ])('%s', async (_case, status, body, expected) => {
    const { web } = api({ [A]: { status, body } });
    await expect(web.postJson('/x', {})).resolves.toEqual(expected);
  });

  it.each([
    ['status 500 with an empty object', '{}'],
    ['status 500 with an empty error text', '{"error":""}'],
    ['status 500 with an array', '[]'],
  ])('throws "Request failed" for %s', async (_case, body) => {
    const { web } = api({ [A]: { status: 500, body } });
    await expect(web.postJson('/x', {})).rejects.toThrow(/^Request failed$/);
  });

  it('throws the connection error when no candidate gives JSON', async () => {
    const { web } = api({ [A]: 'refused', [B]: { status: 503, body: '<!doctype html>' } });
    await expect(web.postJson('/x', {})).rejects.toThrow(CONNECTION_ERROR);
  });

  it('throws "Not signed in" without a session and sends nothing', async () => {
    const { fetch, web } = api({ [A]: { status: 200, body: '{}' } }, null);
    await expect(web.postJson('/x', {})).rejects.toThrow(/^Not signed in$/);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('postJsonKeepalive', () => {
  it('sends with keep-alive and stops at the first candidate that answers at all', async () => {
    const { fetch, web } = api({ [A]: 'refused', [B]: { status: 500, body: '<html>' } });
    await expect(web.postJsonKeepalive('/api/desktop/live-session', { action: 'end', sessionId: 's' })).resolves.toBeUndefined();
    expect(fetch.mock.calls.map(([url, init]) => [url, init?.keepalive])).toEqual([
      [`${A}/api/desktop/live-session`, true],
      [`${B}/api/desktop/live-session`, true],
    ]);
  });

  it('returns quietly when every candidate fails, and throws without a session', async () => {
    await expect(api({}).web.postJsonKeepalive('/x', {})).resolves.toBeUndefined();
    await expect(api({}, null).web.postJsonKeepalive('/x', {})).rejects.toThrow(/^Not signed in$/);
  });
});

describe('liveTokenFromInput', () => {
  const code = '0123456789abcdef0123456789ABCDEF';
  it.each([
    [`https://pennymoth.test/sketch/live/${code}`, code],
    [`  https://pennymoth.test/sketch/live/abc123?from=mail  `, 'abc123'],
    [`  ${code}\n`, code],
    [code.slice(1), null],
    [`${code}0`, null],
    ['https://pennymoth.test/sketch/live/', null],
    ['hello', null],
    ['', null],
  ])('%j → %j', (input, token) => {
    expect(liveTokenFromInput(input)).toBe(token);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { createLiveSessionApi, isErrorRecord } from './liveSessions';
import type { WebApi } from './webApi';

function fakeApi(answer: unknown = {}) {
  const postJson = vi.fn(async () => answer);
  const postJsonKeepalive = vi.fn(async () => undefined);
  const api = { postJson, postJsonKeepalive, postToWebService: vi.fn() } as unknown as WebApi;
  return { api, postJson, postJsonKeepalive };
}

describe('live-session requests', () => {
  it.each([
    ['createOrGetLiveSession', ['s1'], '/api/desktop/live-session', { action: 'createOrGet', sketchId: 's1' }],
    ['joinLiveSession', ['t'], '/api/desktop/live-session', { action: 'join', token: 't' }],
    ['leaveLiveSession', ['x'], '/api/desktop/live-session', { action: 'leave', sessionId: 'x' }],
    ['sendLiveInvite', ['x', 'a@b.c'], '/api/desktop/live-session', { action: 'invite', sessionId: 'x', email: 'a@b.c' }],
    ['getLiveSessionParticipants', ['x'], '/api/desktop/live-session', { action: 'participants', sessionId: 'x' }],
    ['touchLiveSession', ['x'], '/api/desktop/live-session', { action: 'touch', sessionId: 'x' }],
    ['kickLiveSessionParticipant', ['x', 'u'], '/api/desktop/live-session', { action: 'kick', sessionId: 'x', participantUserId: 'u' }],
    ['listInbox', [], '/api/desktop/inbox', { action: 'list' }],
    ['respondLive', ['i', false], '/api/desktop/inbox', { action: 'respondLive', inviteId: 'i', accept: false }],
    ['respondShare', ['s', true], '/api/desktop/inbox', { action: 'respondShare', shareId: 's', accept: true }],
  ] as const)('%s posts its action and fields', async (name, args, path, body) => {
    const { api, postJson } = fakeApi();
    await (createLiveSessionApi(api)[name] as (...a: unknown[]) => Promise<unknown>)(...args);
    expect(postJson).toHaveBeenCalledWith(path, body);
  });

  it('ends with a keep-alive request only when the page is going away', async () => {
    const { api, postJson, postJsonKeepalive } = fakeApi();
    const live = createLiveSessionApi(api);
    await live.endLiveSessionKeepalive('x', true);
    expect(postJsonKeepalive).toHaveBeenCalledWith('/api/desktop/live-session', { action: 'end', sessionId: 'x' });
    expect(postJson).not.toHaveBeenCalled();
    await live.endLiveSessionKeepalive('x', false);
    expect(postJson).toHaveBeenCalledWith('/api/desktop/live-session', { action: 'end', sessionId: 'x' });
  });

  it('hands error records back unchanged', async () => {
    const { api } = fakeApi({ error: 'Not a participant.' });
    const answer = await createLiveSessionApi(api).getLiveSessionParticipants('x');
    expect(isErrorRecord(answer) && answer.error).toBe('Not a participant.');
  });
});

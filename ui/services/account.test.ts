import { describe, expect, it } from 'vitest';
import { createAccountApi } from './account';
import type { WebApi } from './webApi';

function apiAnswering(outcome: { ok: boolean; body: unknown } | Error) {
  const sent: Array<{ path: string; body: unknown }> = [];
  const api: WebApi = {
    async postToWebService(path, bodyText) {
      sent.push({ path, body: JSON.parse(bodyText) });
      if (outcome instanceof Error) throw outcome;
      return outcome;
    },
    async postJson(path, body) {
      sent.push({ path, body });
      if (outcome instanceof Error) throw outcome;
      return outcome.body as never;
    },
    async postJsonKeepalive() {},
  };
  return { api, sent };
}

describe('support requests', () => {
  it.each([
    [{ ok: false, body: { error: 'Too long' } }, { error: 'Too long' }],
    [{ ok: true, body: { error: 'Rate limited' } }, { error: 'Rate limited' }],
    [{ ok: true, body: { id: 1 } }, {}],
    [{ ok: false, body: {} }, { error: 'Request failed' }],
    [new Error('Not signed in'), { error: 'Not signed in' }],
    [new Error(''), { error: 'Could not reach Pennymoth. Check your connection and try again.' }],
  ])('%o → %o', async (outcome, expected) => {
    const { api } = apiAnswering(outcome);
    await expect(createAccountApi(api).submitBugReport({ title: 't' })).resolves.toEqual(expected);
  });

  it('sends the text fields under their names and no image for an empty file', async () => {
    const { api, sent } = apiAnswering({ ok: true, body: {} });
    const read = async () => 'data:never';
    await createAccountApi(api, read).submitFeedback({ kind: 'bug', message: 'Nice', image: new Blob([]) });
    expect(sent).toEqual([{ path: '/api/desktop/support', body: { kind: 'feedback', message: 'Nice' } }]);
  });

  it('attaches a picture as a data URL, and reports one it cannot read', async () => {
    const { api, sent } = apiAnswering({ ok: true, body: {} });
    const image = new File(['png'], 'shot.png', { type: 'image/png' });
    await createAccountApi(api, async () => 'data:image/png;base64,cG5n').submitBugReport({ image });
    expect(sent[0]!.body).toEqual({ kind: 'bug', image: { name: 'shot.png', type: 'image/png', dataUrl: 'data:image/png;base64,cG5n' } });

    const failing = createAccountApi(api, async () => Promise.reject(new Error('io')));
    await expect(failing.submitBugReport({ image })).resolves.toEqual({ error: 'Could not read image.' });
  });
});

describe('account requests', () => {
  it('turn a thrown failure into an error record, with the default text when it has none', async () => {
    await expect(createAccountApi(apiAnswering(new Error('')).api).removeAvatar()).resolves.toEqual({
      error: 'Failed to remove photo.',
    });
    const { api, sent } = apiAnswering({ ok: true, body: {} });
    await createAccountApi(api).updateDisplayName('Moth');
    expect(sent).toEqual([{ path: '/api/desktop/account', body: { action: 'updateDisplayName', displayName: 'Moth' } }]);
  });
});

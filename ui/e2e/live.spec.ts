import { readFileSync } from 'node:fs';
import { backendMissing, freshEmail, PASSWORD, signUp } from './backend';
import { expect, test } from './fixtures';

test.beforeAll(async () => {
  const missing = await backendMissing();
  test.skip(missing !== null, `needs the local backend: ${missing}`);
});

const settings = JSON.parse(readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8')) as {
  url: string;
  publishableKey: string;
};
const jsonHeaders = { apikey: settings.publishableKey, 'content-type': 'application/json' };

// A second user who hosts a live session on a sketch of their own, driven
// straight through the backend and the web service.
async function host(title: string) {
  const signup = await fetch(`${settings.url}/auth/v1/signup`, {
    method: 'POST',
    headers: jsonHeaders,
    body: JSON.stringify({ email: freshEmail(), password: PASSWORD }),
  });
  const { access_token: token } = (await signup.json()) as { access_token: string };
  const auth = { ...jsonHeaders, authorization: `Bearer ${token}` };
  const me = (await (await fetch(`${settings.url}/auth/v1/user`, { headers: auth })).json()) as { id: string };
  const insert = await fetch(`${settings.url}/rest/v1/sketches?select=id`, {
    method: 'POST',
    headers: { ...auth, prefer: 'return=representation' },
    body: JSON.stringify({ user_id: me.id, title, width: 64, height: 48, canvas_data: '{"__v":1,"layers":[]}' }),
  });
  const [sketch] = (await insert.json()) as Array<{ id: string }>;
  const live = (body: Record<string, unknown>) =>
    fetch(`${settings.url}/api/desktop/live-session`, { method: 'POST', headers: auth, body: JSON.stringify(body) }).then(
      (r) => r.json() as Promise<Record<string, string> & { sessionId: string; url: string }>,
    );
  const session = await live({ action: 'createOrGet', sketchId: sketch!.id });
  return { session, live };
}

test('join live: a bad code, an ended session and a link that works', async ({ page }) => {
  await signUp(page);
  await page.getByRole('button', { name: 'Join live' }).click();
  const dialog = page.getByRole('dialog', { name: 'Join live sketch' });
  const field = dialog.getByLabel('Live sketch link or code');
  const join = dialog.getByRole('button', { name: 'Join live' });
  await expect(join).toBeDisabled();

  await field.fill('abc123');
  await join.click();
  await expect(dialog.getByRole('alert')).toHaveText('Paste a live sketch link or 32-character code.');
  await field.fill('f'.repeat(32));
  await expect(dialog.getByRole('alert')).toHaveCount(0);
  await join.click();
  await expect(dialog.getByRole('alert')).toHaveText('Live session not found.');

  const ended = await host('Over');
  await ended.live({ action: 'end', sessionId: ended.session.sessionId });
  await field.fill(ended.session.url);
  await join.click();
  await expect(dialog.getByRole('alert')).toHaveText('This live session has ended.');

  const open = await host('Together');
  await field.fill(`  ${open.session.url}  `);
  await join.click();
  await expect(dialog).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Back to library' })).toBeVisible();
});

test('inbox: invitations show one at a time; declining shows the next', async ({ page }) => {
  const email = await signUp(page);
  const first = await host('First party');
  const second = await host('Second party');
  expect((await first.live({ action: 'invite', sessionId: first.session.sessionId, email })).recipientId).toBeTruthy();
  await second.live({ action: 'invite', sessionId: second.session.sessionId, email });

  const popup = page.getByRole('dialog', { name: 'Live sketch invite (beta)' });
  await expect(popup).toContainText('First party');
  await expect(popup).toContainText('invited you to draw together live');
  await popup.getByRole('button', { name: 'Decline' }).click();
  await expect(popup).toContainText('Second party');

  await popup.getByRole('button', { name: /Join live/ }).click();
  await expect(page.getByRole('button', { name: 'Back to library' })).toBeVisible();
  await expect(popup).toHaveCount(0);
});

import { backendMissing, freshEmail, PASSWORD, signUp } from './backend';
import { expect, hostCalls, installFakeHost, test } from './fixtures';

test.describe('e-mail sign-in', () => {
  test.beforeAll(async () => {
    const missing = await backendMissing();
    test.skip(missing !== null, `needs the local backend: ${missing}`);
  });

  test('sign up, sign out, then sign back in', async ({ page }) => {
    const email = await signUp(page);

    await page.getByRole('button', { name: 'User menu' }).click();
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await expect(page.getByRole('heading', { name: 'Welcome back' })).toBeVisible();

    await page.getByLabel('Email').fill(email);
    await page.getByLabel('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Log in', exact: true }).click();
    await expect(page.getByText('No sketches yet')).toBeVisible();

    // the session outlives a reload
    await page.reload();
    await expect(page.getByText('No sketches yet')).toBeVisible();
  });

  test('a refused password shows the backend message; switching modes clears it', async ({ page }) => {
    await page.goto('./');
    await page.getByLabel('Email').fill(freshEmail());
    await page.getByLabel('Password').fill('wrong-password');
    await page.getByRole('button', { name: 'Log in', exact: true }).click();
    const error = page.getByRole('alert');
    await expect(error).not.toBeEmpty();
    await expect(page.getByRole('heading', { name: 'Welcome back' })).toBeVisible();

    await page.getByRole('button', { name: 'Sign up' }).click();
    await expect(page.getByRole('heading', { name: 'Create your account' })).toBeVisible();
    await expect(page.getByText('Use the same account as the Pennymoth web app — your library is shared.')).toBeVisible();
    await expect(error).toHaveCount(0);
  });
});

test.describe('Google sign-in', () => {
  test('hands the browser a PKCE address and shows an error coming back from it', async ({ page }) => {
    await installFakeHost(page);
    await page.goto('./');
    const google = page.getByRole('button', { name: 'Log in with Google' });
    await google.click();
    await expect(page.getByRole('button', { name: 'Waiting for Google…' })).toBeDisabled();
    await expect(
      page.getByText("Finish signing in with Google in your browser. This window will update when you're done."),
    ).toBeVisible();

    const calls = await hostCalls(page, (call) => ['save_oauth_pkce', 'open_url'].includes(call.cmd));
    expect(calls.map((call) => call.cmd)).toEqual(['save_oauth_pkce', 'open_url']);
    const verifier = String(calls[0]!.args.verifier);
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const authorize = new URL(String(calls[1]!.args.url));
    expect(authorize.pathname).toBe('/auth/v1/authorize');
    expect([...authorize.searchParams.keys()]).toEqual(['provider', 'redirect_to', 'code_challenge', 'code_challenge_method']);
    expect(authorize.searchParams.get('code_challenge_method')).toBe('s256');
    expect(authorize.searchParams.get('code_challenge')).not.toBe(verifier);

    await page.evaluate(() =>
      window.__pennymothEmit?.('oauth-callback', 'http://127.0.0.1:19847/callback?code=x#error_description=Access+denied'),
    );
    await expect(page.getByRole('alert')).toHaveText('Access denied');
    await expect(google).toBeEnabled();
    expect((await hostCalls(page)).at(-1)?.cmd).toBe('clear_oauth_pkce');
  });

  test('a callback nobody asked for changes nothing', async ({ page }) => {
    await installFakeHost(page);
    await page.goto('./');
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    await page.evaluate(() =>
      window.__pennymothEmit?.('oauth-callback', 'http://127.0.0.1:19847/callback#error_description=Stale'),
    );
    await page.waitForTimeout(200);
    await expect(page.getByRole('alert')).toHaveCount(0);
  });

  test('in a plain browser there is no way to open the sign-in page', async ({ page }) => {
    await page.goto('./');
    await page.getByRole('button', { name: 'Log in with Google' }).click();
    await expect(page.getByRole('alert')).toContainText('only available in the Pennymoth desktop app');
    await expect(page.getByRole('button', { name: 'Log in with Google' })).toBeEnabled();
  });
});

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import type { Page } from '@playwright/test';
import { expect } from './fixtures';

// The bundle under test was built against the local server that
// scripts/backend.sh starts; these helpers talk to the same one.
function localBackend(): { url: string; publishableKey: string } | null {
  try {
    const settings = JSON.parse(readFileSync(new URL('../../.pennymoth-local/backend.json', import.meta.url), 'utf8'));
    return { url: settings.url, publishableKey: settings.publishableKey };
  } catch {
    return null;
  }
}

function bundleCarries(key: string): boolean {
  const assets = new URL('../dist/assets/', import.meta.url);
  return readdirSync(assets)
    .filter((name) => name.endsWith('.js'))
    .some((name) => readFileSync(new URL(name, assets), 'utf8').includes(key));
}

/**
 * Why the backend cannot serve these tests, or null when it can. The full
 * test run builds the bundle before it starts the backend, so a first start
 * leaves the bundle without the key; it is rebuilt here (the preview server
 * serves whatever is on disk).
 */
export async function backendMissing(): Promise<string | null> {
  const backend = localBackend();
  if (!backend) return 'the local backend is not set up (run scripts/backend.sh start)';
  try {
    const answer = await fetch(`${backend.url}/auth/v1/settings`, { headers: { apikey: backend.publishableKey } });
    if (!answer.ok) return `the local backend's auth answered ${answer.status}`;
  } catch {
    return `the local backend at ${backend.url} is not running (run scripts/backend.sh start)`;
  }
  if (!bundleCarries(backend.publishableKey)) {
    execFileSync('npx', ['vite', 'build', '--logLevel', 'warn'], {
      cwd: new URL('..', import.meta.url),
      stdio: 'inherit',
      env: { ...process.env, VITE_BACKEND_URL: '' },
    });
  }
  return null;
}

export function freshEmail(): string {
  return `e2e-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.com`;
}

export const PASSWORD = 'sketchbook-42';

export async function signUp(page: Page, email = freshEmail()): Promise<string> {
  await page.goto('./');
  await page.getByRole('button', { name: 'Sign up' }).click();
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Create account' }).click();
  await expect(page.getByText('No sketches yet')).toBeVisible();
  return email;
}

/**
 * Puts a brush into a user's library straight through the backend, the way the brush
 * library stores it, and returns its id.
 */
export async function addUserBrush(
  email: string,
  brush: { name: string; settings: Record<string, unknown>; preview_data_url?: string | null; image_texture_data_url?: string | null },
): Promise<string> {
  const backend = localBackend();
  if (!backend) throw new Error('the local backend is not set up');
  const headers = { apikey: backend.publishableKey, 'content-type': 'application/json' };
  const login = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  if (!login.ok) throw new Error(`sign-in for the brush answered ${login.status}`);
  const { access_token: token } = (await login.json()) as { access_token: string };
  const insert = await fetch(`${backend.url}/rest/v1/user_brushes?select=id`, {
    method: 'POST',
    headers: { ...headers, authorization: `Bearer ${token}`, prefer: 'return=representation' },
    body: JSON.stringify(brush),
  });
  if (!insert.ok) throw new Error(`inserting the brush answered ${insert.status}: ${await insert.text()}`);
  const rows = (await insert.json()) as Array<{ id: string }>;
  return rows[0]!.id;
}

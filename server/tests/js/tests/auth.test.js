import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { client, email, url, key, user, root, waitFor } from './helpers.js';

describe('password accounts', () => {
  test('sign-up gives a session, a profile row and a usable token', async () => {
    const u = await user();
    assert.ok(u.session.expires_in >= 3600, 'tokens must outlive the client refresh margin');
    const { data: me, error } = await u.c.auth.getUser();
    assert.equal(error, null);
    assert.equal(me.user.email, u.email);
    const { data: profile } = await u.c.from('users').select('display_name').eq('id', u.id).single();
    assert.equal(profile.display_name, u.email.split('@')[0]);
  });

  test('sign-in, wrong password and duplicate sign-up answer like the hosted service', async () => {
    const u = await user();
    const c = client();
    const bad = await c.auth.signInWithPassword({ email: u.email, password: 'wrong password' });
    assert.equal(bad.error.code, 'invalid_credentials');
    assert.equal(bad.error.status, 400);
    const good = await c.auth.signInWithPassword({ email: u.email.toUpperCase(), password: 'correct horse' });
    assert.equal(good.error, null);
    assert.equal(good.data.user.id, u.id);
    const again = await client().auth.signUp({ email: u.email, password: 'correct horse' });
    assert.equal(again.error.code, 'user_already_exists');
    const weak = await client().auth.signUp({ email: email(), password: '123' });
    assert.equal(weak.error.code, 'weak_password');
  });

  test('two sign-ups of one address at once make one account', async () => {
    const address = email();
    const results = await Promise.all([1, 2, 3].map(() => client().auth.signUp({ email: address, password: 'correct horse' })));
    assert.equal(results.filter((r) => r.error === null).length, 1);
    assert.ok(results.filter((r) => r.error).every((r) => r.error.code === 'user_already_exists'));
  });

  test('refresh rotates the token; sign-out ends the session', async () => {
    const u = await user();
    const first = u.session.refresh_token;
    const { data, error } = await u.c.auth.refreshSession();
    assert.equal(error, null);
    assert.notEqual(data.session.refresh_token, first);
    const other = client();
    const set = await other.auth.setSession({ access_token: data.session.access_token, refresh_token: data.session.refresh_token });
    assert.equal(set.error, null);
    assert.equal(set.data.user.id, u.id);
    await u.c.auth.signOut();
    const after = await client().auth.refreshSession({ refresh_token: data.session.refresh_token });
    assert.ok(after.error, 'a signed-out session cannot be refreshed');
    const res = await fetch(`${url}/auth/v1/user`, { headers: { apikey: key, Authorization: `Bearer ${data.session.access_token}` } });
    assert.equal(res.status, 403);
    assert.equal((await res.json()).code, 'session_not_found');
  });

  test('a forged or foreign token is refused', async () => {
    const u = await user();
    const [h, p] = u.token.split('.');
    const forged = `${h}.${p}.${Buffer.from('not the signature').toString('base64url')}`;
    const res = await fetch(`${url}/rest/v1/sketches?select=id`, { headers: { apikey: key, Authorization: `Bearer ${forged}` } });
    assert.equal(res.status, 401);
    assert.equal((await res.json()).code, 'PGRST301');
    const nokey = await fetch(`${url}/rest/v1/sketches?select=id`, { headers: { Authorization: `Bearer ${u.token}` } });
    assert.equal(nokey.status, 401);
  });
});

describe('Google sign-in with PKCE (local consent page)', () => {
  const verifier = randomBytes(32).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://127.0.0.1:19847/callback';

  const name = `Gee Tester ${randomBytes(4).toString('hex')}`;

  async function consent(mail, redirectTo = redirect, ch = challenge) {
    const q = new URLSearchParams({ provider: 'google', redirect_to: redirectTo, code_challenge: ch, code_challenge_method: 's256' });
    const page = await fetch(`${url}/auth/v1/authorize?${q}`);
    if (page.status !== 200) return { status: page.status };
    const html = await page.text();
    assert.match(html, /<form method="post"/);
    // What the browser sends back: the page's cookie and its form token.
    const cookie = page.headers.get('set-cookie').split(';')[0];
    const token = html.match(/name="consent_token" value="([^"]+)"/)[1];
    const form = new URLSearchParams({ provider: 'google', redirect_to: redirectTo, code_challenge: ch, code_challenge_method: 's256', email: mail, name, consent_token: token });
    const res = await fetch(`${url}/auth/v1/authorize`, { method: 'POST', body: form, redirect: 'manual', headers: { cookie } });
    return { status: res.status, location: res.headers.get('location') };
  }

  async function exchange(code, codeVerifier) {
    const res = await fetch(`${url}/auth/v1/token?grant_type=pkce`, {
      method: 'POST',
      headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ auth_code: code, code_verifier: codeVerifier }),
    });
    return { status: res.status, body: await res.json() };
  }

  test('the code is exchanged once, with the right verifier only', async () => {
    const mail = email();
    const { status, location } = await consent(mail);
    assert.equal(status, 303);
    assert.ok(location.startsWith(`${redirect}?code=`));
    const code = new URL(location).searchParams.get('code');
    const wrong = await exchange(code, randomBytes(32).toString('base64url'));
    assert.equal(wrong.status, 400);
    assert.equal(wrong.body.code, 'bad_code_verifier');
    const spent = await exchange(code, verifier);
    assert.equal(spent.status, 404, 'a code is spent by its first use');

    const second = await consent(mail);
    const ok = await exchange(new URL(second.location).searchParams.get('code'), verifier);
    assert.equal(ok.status, 200);
    const c = client();
    const set = await c.auth.setSession({ access_token: ok.body.access_token, refresh_token: ok.body.refresh_token });
    assert.equal(set.error, null);
    assert.equal(set.data.user.email, mail);
    const { data: profile } = await c.from('users').select('display_name').eq('id', set.data.user.id).single();
    assert.equal(profile.display_name, name);
  });

  test('the stand-in does not open password accounts', async () => {
    const u = await user();
    const { status } = await consent(u.email);
    assert.equal(status, 403);
  });

  test('a form token works only with its own cookie and request', async () => {
    const q = new URLSearchParams({ provider: 'google', redirect_to: redirect, code_challenge: challenge, code_challenge_method: 's256' });
    const page = await fetch(`${url}/auth/v1/authorize?${q}`);
    const cookie = page.headers.get('set-cookie').split(';')[0];
    assert.match(page.headers.get('set-cookie'), /HttpOnly; SameSite=Strict/);
    const token = (await page.text()).match(/name="consent_token" value="([^"]+)"/)[1];
    const post = (fields, headers) =>
      fetch(`${url}/auth/v1/authorize`, {
        method: 'POST', redirect: 'manual', headers,
        body: new URLSearchParams({ provider: 'google', redirect_to: redirect, code_challenge: challenge, code_challenge_method: 's256', email: email(), consent_token: token, ...fields }),
      });
    assert.equal((await post({}, {})).status, 403, 'no cookie');
    assert.equal((await post({}, { cookie: 'pm_consent=someone-elses-cookie-value' })).status, 403, 'another cookie');
    assert.equal((await post({ redirect_to: 'http://127.0.0.1:5000/other' }, { cookie })).status, 403, 'another redirect');
    assert.equal((await post({}, { cookie })).status, 303);
  });

  test('redirects outside the app and this server are refused', async () => {
    for (const to of ['https://evil.example/cb', 'http://127.0.0.1:80@evil.example/', 'http://127.0.0.1.evil.example/', 'http://127.0.0.1:5000/cb\r\nSet-Cookie: a=b']) {
      const { status } = await consent(email(), to);
      assert.equal(status, 400, to);
    }
  });
});

describe('e-mail confirmation setting', () => {
  test('sign-up answers without a session until the link from the mailbox is followed', async () => {
    // A second server on the same database with confirmation switched on.
    const dataDir = mkdtempSync(path.join(tmpdir(), 'pm-confirm-'));
    const build = process.env.PM_BUILD ?? path.join(root, 'build');
    const pgRun = path.join(realpathSync(path.join(root, '.pennymoth-local/pg')), 'run');
    const port = Number(process.env.PM_SERVER_PORT ?? 54321) + 77;
    const server = spawn(path.join(build, 'server/pennymoth-server'), ['--port', String(port), '--data-dir', dataDir,
      '--db', `host=${pgRun} port=${process.env.PM_PG_PORT ?? 54329} dbname=pennymoth user=pennymoth`, '--email-confirmation', 'true'], { stdio: 'ignore' });
    try {
      let info;
      await waitFor(() => {
        try {
          info = JSON.parse(readFileSync(path.join(dataDir, 'public.json'), 'utf8'));
          return true;
        } catch {
          return false;
        }
      }, 10000, 'second server');
      const other = createClient(info.url, info.publishableKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket } });
      for (let i = 0; i < 50 && !(await fetch(`${info.url}/health`).catch(() => ({ ok: false }))).ok; i++) await new Promise((r) => setTimeout(r, 100));
      const address = email();
      const signUp = await other.auth.signUp({ email: address, password: 'correct horse' });
      assert.equal(signUp.error, null);
      assert.equal(signUp.data.session, null);
      assert.equal(signUp.data.user.email, address);
      const early = await other.auth.signInWithPassword({ email: address, password: 'correct horse' });
      assert.equal(early.error.code, 'email_not_confirmed');
      const line = readFileSync(path.join(dataDir, 'mailbox.log'), 'utf8').split('\n').find((l) => l.includes(address));
      const link = line.slice(line.indexOf('http'));
      assert.equal((await fetch(link)).status, 200);
      assert.equal((await fetch(link)).status, 400, 'a link works once');
      const later = await other.auth.signInWithPassword({ email: address, password: 'correct horse' });
      assert.equal(later.error, null);
      assert.equal(statSync(path.join(dataDir, 'mailbox.log')).mode & 0o777, 0o600);

      // Someone signs up first with the victim's address. The victim's own
      // sign-up replaces that password and sends a new link; the old one dies.
      const victim = email();
      const mailbox = () => readFileSync(path.join(dataDir, 'mailbox.log'), 'utf8').split('\n').filter((l) => l.includes(victim)).map((l) => l.slice(l.indexOf('http')));
      await other.auth.signUp({ email: victim, password: 'attacker pass' });
      const started = performance.now();
      const mine = await other.auth.signUp({ email: victim, password: 'victim pass' });
      const unconfirmedMs = performance.now() - started;
      assert.equal(mine.error, null);
      const [attackerLink, victimLink] = mailbox();
      assert.equal((await fetch(attackerLink)).status, 400);
      assert.equal((await fetch(victimLink)).status, 200);
      assert.equal((await other.auth.signInWithPassword({ email: victim, password: 'attacker pass' })).error.code, 'invalid_credentials');
      assert.equal((await other.auth.signInWithPassword({ email: victim, password: 'victim pass' })).error, null);

      // A confirmed address answers like a new one: same fields, an identity, similar time.
      const fresh = await other.auth.signUp({ email: email(), password: 'correct horse' });
      const t1 = performance.now();
      const taken = await other.auth.signUp({ email: victim, password: 'whatever pass' });
      const takenMs = performance.now() - t1;
      assert.equal(taken.error, null);
      assert.deepEqual(Object.keys(taken.data.user).sort(), Object.keys(fresh.data.user).sort());
      assert.equal(taken.data.user.identities.length, 1);
      assert.notEqual(taken.data.user.id, mine.data.user.id);
      assert.ok(takenMs > unconfirmedMs / 4, `hashing happens either way (${takenMs} vs ${unconfirmedMs} ms)`);
      assert.equal(mailbox().length, 2, 'nothing is sent for a confirmed address');
    } finally {
      server.kill('SIGTERM');
    }
  });
});

// Inputs the real client never sends: raw HTTP where needed.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { client, email, url, key, user, api, sleep } from './helpers.js';

const { hostname, port } = new URL(url);

// One request on its own connection, optionally from another loopback
// address (each address has its own rate-limit buckets).
function request(method, pathName, { headers = {}, body, from } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request(
      { host: hostname, port, method, path: pathName, localAddress: from, agent: false,
        headers: { apikey: key, 'Content-Type': 'application/json', ...(data ? { 'Content-Length': Buffer.byteLength(data) } : {}), ...headers } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString();
          let json;
          try {
            json = JSON.parse(text);
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, headers: res.headers, text, body: json });
        });
      },
    );
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// Writes raw bytes and reads until the server closes (or `ms` pass).
function raw(bytes, ms = 20000) {
  return new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(Number(port), hostname);
    let text = '';
    const done = (how) => {
      socket.destroy();
      resolve({ text, how, ms: Date.now() - started });
    };
    socket.on('data', (d) => (text += d.toString('latin1')));
    socket.on('end', () => done('closed'));
    socket.on('error', () => done('reset'));
    socket.setTimeout(ms, () => done('timeout'));
    if (bytes) socket.write(bytes);
  });
}

const deep = (levels) => `{"a":${'['.repeat(levels)}${']'.repeat(levels)}}`;

describe('hostile input', () => {
  test('deeply nested JSON is refused with 400 wherever JSON is read, and the server lives on', async () => {
    const u = await user();
    const bearer = { Authorization: `Bearer ${u.token}` };
    const body = deep(20000); // 40 KB: under every endpoint's size limit
    const cases = [
      ['POST', '/auth/v1/signup', {}],
      ['POST', '/auth/v1/token?grant_type=password', {}],
      ['POST', '/auth/v1/token?grant_type=refresh_token', {}],
      ['POST', '/rest/v1/sketches', bearer],
      ['PATCH', `/rest/v1/sketches?id=eq.${u.id}`, bearer],
      ['POST', '/realtime/v1/api/broadcast', bearer],
      ['POST', '/realtime/v1/api/broadcast/room/events/x', bearer],
      ['POST', '/api/desktop/account', bearer],
      ['POST', '/api/desktop/live-session', bearer],
    ];
    for (const [method, p, headers] of cases) {
      const res = await request(method, p, { headers, body });
      assert.equal(res.status, 400, `${method} ${p}`);
    }
    // 100,000 levels where the size limit lets them through.
    assert.equal((await request('POST', '/rest/v1/sketches', { headers: bearer, body: deep(100000) })).status, 400);
    // A token whose header nests deeply is just invalid.
    const jwtHead = Buffer.from(deep(20000)).toString('base64url');
    const forged = await request('GET', '/rest/v1/sketches?select=id', { headers: { Authorization: `Bearer ${jwtHead}.e30.x` } });
    assert.equal(forged.status, 401);
    assert.equal((await fetch(`${url}/health`)).status, 200);
  });

  test('display names: a wall of spaces, characters counted as characters, invisible ones dropped', async () => {
    const u = await user();
    const set = (displayName) => api(u.token, '/api/desktop/account', { action: 'updateDisplayName', displayName });
    const cases = [
      [' '.repeat(30000), 400, 'Display name must be 40 characters or fewer.'],
      ['  \t ', 400, 'Display name is required.'],
      ['\u200b\u202e\u0007', 400, 'Display name is required.'],
      ['ä'.repeat(41), 400, 'Display name must be 40 characters or fewer.'],
    ];
    for (const [name, status, error] of cases) {
      const res = await set(name);
      assert.equal(res.status, status);
      assert.equal(res.body.error, error);
    }
    const tag = randomBytes(3).toString('hex');
    const fine = await set(`  Zoë\u200b \u202eRösti\u00a0 ${tag}${'ä'.repeat(40 - 11 - tag.length)}`);
    assert.equal(fine.status, 200);
    assert.equal(fine.body.displayName, `Zoë Rösti ${tag}${'ä'.repeat(40 - 11 - tag.length)}`);
    assert.equal([...fine.body.displayName].length, 39);
  });

  test('sign-up names are cleaned and bounded; metadata stays small', async () => {
    const c = client();
    const { data, error } = await c.auth.signUp({
      email: email(),
      password: 'correct horse',
      options: { data: { full_name: `Ev\u202eil ${'x'.repeat(10001)}` } },
    });
    assert.equal(error, null);
    const { data: profile } = await c.from('users').select('display_name').eq('id', data.user.id).single();
    assert.ok([...profile.display_name].length <= 40, profile.display_name);
    assert.ok(profile.display_name.startsWith('Evil x'));
    const big = await client().auth.signUp({ email: email(), password: 'correct horse', options: { data: { blob: 'y'.repeat(5000) } } });
    assert.equal(big.error.status, 400);
  });

  test('an address with a capital letter beyond ASCII signs up and in like any other', async () => {
    const tag = randomBytes(4).toString('hex');
    const address = `Ärger${tag}@example.com`;
    const c = client();
    const up = await c.auth.signUp({ email: address, password: 'correct horse' });
    assert.equal(up.error, null);
    assert.equal(up.data.user.email, address.toLowerCase());
    const inAgain = await client().auth.signInWithPassword({ email: `äRGER${tag}@example.com`, password: 'correct horse' });
    assert.equal(inAgain.error, null);
    assert.equal(inAgain.data.user.id, up.data.user.id);
    const twice = await client().auth.signUp({ email: `ärger${tag}@EXAMPLE.com`, password: 'correct horse' });
    assert.equal(twice.error.code, 'user_already_exists');
  });

  test('no header value the server writes carries a line break', async () => {
    const q = new URLSearchParams({ provider: 'google', redirect_to: 'http://127.0.0.1:5000/cb\r\nSet-Cookie: pwned=1', code_challenge: 'x'.repeat(43), code_challenge_method: 's256' });
    const page = await request('GET', `/auth/v1/authorize?${q}`);
    assert.equal(page.status, 400);
    // The consent form cannot be posted without the page's token and cookie.
    const form = new URLSearchParams({ provider: 'google', redirect_to: 'http://127.0.0.1:5000/cb', code_challenge: 'x'.repeat(43), code_challenge_method: 's256', email: email() });
    const forged = await request('POST', '/auth/v1/authorize', { body: form.toString(), headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
    assert.equal(forged.status, 403);
  });

  test('offset or limit given twice is refused', async () => {
    const u = await user();
    for (const q of ['offset=1&offset=3', 'limit=1&limit=2']) {
      const res = await request('GET', `/rest/v1/sketches?select=id&${q}`, { headers: { Authorization: `Bearer ${u.token}`, Prefer: 'count=exact' } });
      assert.equal(res.status, 400, q);
    }
  });
});

describe('bodies and connections', () => {
  test('each endpoint answers 413 past its own limit, and takes bodies that fit', async () => {
    const u = await user();
    const bearer = { Authorization: `Bearer ${u.token}` };
    const png = (bytes) => `data:image/png;base64,${'A'.repeat(bytes)}`;
    const cases = [
      ['/api/desktop/support', { kind: 'bug', a: 'x', image: { name: 'a.png', type: 'image/png', dataUrl: png(9 * 1024 * 1024) } }, 413],
      ['/api/desktop/support', { kind: 'feedback', title: 't', description: 'y'.repeat(20000) }, 200],
      ['/api/desktop/support', Object.fromEntries([['kind', 'bug'], ...Array.from({ length: 40 }, (_, i) => [`f${i}`, 'z'.repeat(19000)])]), 413],
      ['/api/desktop/account', { action: 'updateAvatar', avatarUrl: png(3 * 1024 * 1024) }, 413],
      ['/api/desktop/share-still', { localKey: 'local-x', snapshot: `data:image/jpeg;base64,${'A'.repeat(20 * 1024 * 1024)}`, width: 10, height: 10 }, 413],
      ['/api/desktop/share-still', { localKey: `local-${randomBytes(4).toString('hex')}`, snapshot: `data:image/jpeg;base64,${'A'.repeat(2 * 1024 * 1024)}`, width: 10, height: 10 }, 200],
      ['/api/desktop/inbox', { action: 'list', pad: 'p'.repeat(100 * 1024) }, 413],
    ];
    for (const [p, body, status] of cases) {
      const res = await request('POST', p, { headers: bearer, body });
      assert.equal(res.status, status, `${p} ${JSON.stringify(body).length} bytes`);
    }
    const signUp = await request('POST', '/auth/v1/signup', { body: { email: email(), password: 'correct horse', data: { x: 'q'.repeat(100 * 1024) } } });
    assert.equal(signUp.status, 413);
  });

  test('a declared length over the limit is answered before the body is sent', async () => {
    const res = await raw(`POST /api/desktop/support HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n`, 5000);
    assert.match(res.text, /^HTTP\/1\.1 413/);
  });

  test('a client that trickles its headers is cut off after the header time', async () => {
    const res = await raw('GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ', 20000);
    assert.notEqual(res.how, 'timeout');
    assert.ok(res.ms < 15000, `held for ${res.ms} ms`);
    assert.equal((await fetch(`${url}/health`)).status, 200);
  });
});

describe('rate limits', () => {
  // Requests go out at once, so the limits are reached however slowly the
  // machine hashes; each test uses its own loopback address.
  test('guesses at one account are limited, with Retry-After', async () => {
    const u = await user();
    const answers = await Promise.all(Array.from({ length: 20 }, (_, i) =>
      request('POST', '/auth/v1/token?grant_type=password', { body: { email: u.email, password: `wrong ${i}` }, from: '127.0.0.2' })));
    const limited = answers.filter((r) => r.status === 429);
    assert.ok(limited.length >= 5, answers.map((r) => r.status).join());
    assert.equal(limited[0].body.code, 'over_request_rate_limit');
    assert.ok(Number(limited[0].headers['retry-after']) >= 1);
    assert.ok(answers.every((r) => r.status === 429 || r.body.code === 'invalid_credentials'));
  });

  test('one address cannot refresh (or sign in) more than its share; other addresses are not affected', async () => {
    const refresh = (from) => request('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: 'made-up' }, from });
    const answers = await Promise.all(Array.from({ length: 75 }, () => refresh('127.0.0.3')));
    const statuses = answers.map((r) => r.status);
    assert.ok(statuses.filter((st) => st === 429).length >= 10, statuses.join());
    assert.ok(statuses.filter((st) => st === 400).length >= 30, 'the ordinary use of an address stays allowed');
    assert.equal((await refresh('127.0.0.4')).status, 400);
  });
});

describe('sessions', () => {
  test('an access token stops working for REST and the web API once its session signs out', async () => {
    const u = await user();
    const headers = { Authorization: `Bearer ${u.token}` };
    assert.equal((await request('GET', '/rest/v1/sketches?select=id', { headers })).status, 200);
    await u.c.auth.signOut();
    const after = await request('GET', '/rest/v1/sketches?select=id', { headers });
    assert.equal(after.status, 401);
    assert.equal((await api(u.token, '/api/desktop/inbox', { action: 'list' })).status, 401);
  });

  test('a refresh token has one live successor; reused after the grace time it ends the session', async () => {
    const u = await user();
    const refresh = (token) => request('POST', '/auth/v1/token?grant_type=refresh_token', { body: { refresh_token: token } });
    const first = await refresh(u.session.refresh_token);
    assert.equal(first.status, 200);
    // Two tabs at once: the same token again inside the grace time works,
    // and the pair handed out before it is the one that stops.
    const second = await refresh(u.session.refresh_token);
    assert.equal(second.status, 200);
    await sleep(11000); // past the grace time of 10 s
    assert.equal((await refresh(first.body.refresh_token)).body.code, 'refresh_token_already_used');
    // That reuse ended the session: its newest tokens are dead too.
    assert.equal((await refresh(second.body.refresh_token)).status, 400);
    const rest = await request('GET', '/rest/v1/sketches?select=id', { headers: { Authorization: `Bearer ${second.body.access_token}` } });
    assert.equal(rest.status, 401);
  });
});

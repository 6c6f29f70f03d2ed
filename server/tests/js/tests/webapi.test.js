import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { readlinkSync } from 'node:fs';
import path from 'node:path';
import { url, key, root, user, api, subscribed, waitFor, sleep } from './helpers.js';
import { jpegSize, pngDataUrl } from './png.js';

// SQL straight to the backend's database, as its owner: counts across every user.
function sql(query) {
  let dir = path.join(root, '.pennymoth-local/pg');
  try { dir = readlinkSync(dir); } catch { /* a folder, not a link */ }
  const args = ['-X', '-q', '-At', '-F', '|', '-v', 'ON_ERROR_STOP=1', '-h', path.join(dir, 'run'), '-p', process.env.PM_PG_PORT ?? '54329', '-d', 'pennymoth', '-c', query];
  const child = process.getuid?.() === 0 ? spawn('runuser', ['-u', 'pennymoth', '--', 'psql', ...args], { cwd: '/' }) : spawn('psql', args);
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => child.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(err)))));
}

// Every table that holds rows of a user, with the columns that name one.
const USER_COLUMNS = {
  'auth.users': ['id'], 'auth.sessions': ['user_id'], 'auth.refresh_tokens': ['user_id'],
  'public.users': ['id'], 'public.sketches': ['user_id'], 'public.sketch_public_links': ['user_id'],
  'public.sketch_live_sessions': ['host_user_id'], 'public.sketch_live_participants': ['user_id'],
  'public.sketch_shares': ['sender_id', 'recipient_id'],
  'public.user_brushes': ['user_id'], 'public.community_brushes': ['user_id'],
  'public.community_brush_hearts': ['user_id'], 'public.community_brush_downloads': ['user_id'],
  'public.user_fonts': ['user_id'], 'public.community_fonts': ['user_id'],
  'public.community_font_hearts': ['user_id'], 'public.community_font_downloads': ['user_id'],
  // A message outliving its sender would still carry the sender's address.
  'public.support_messages': ['user_id', "fields->>'userEmail'"],
  // The change outbox keeps row images for minutes after the rows are gone.
  'pm_realtime.changes': ['record', 'old_record'].flatMap((image) =>
    ['user_id', 'sender_id', 'recipient_id', 'host_user_id'].map((column) => `${image}->>'${column}'`)
      .concat(`(case when table_name = 'users' then ${image}->>'id' end)`)),
};

/** Per table: rows naming A, and rows naming B but not A. */
async function rowsOf(a, b) {
  const names = (cols, who) => `(${cols.map((c) => `${c} = '${c.includes('Email') ? who.email : who.id}'`).join(' or ')})`;
  const parts = Object.entries(USER_COLUMNS).map(([table, cols]) =>
    `select '${table}', count(*) filter (where ${names(cols, a)}), count(*) filter (where ${names(cols, b)} and not ${names(cols, a)}) from ${table}`);
  const out = await sql(parts.join(' union all '));
  return Object.fromEntries(out.trim().split('\n').map((line) => {
    const [table, na, nb] = line.split('|');
    return [table, { a: Number(na), b: Number(nb) }];
  }));
}

async function sketchOf(u, title = 'Live one') {
  const canvas = JSON.stringify({ __v: 1, layers: [] });
  const { data, error } = await u.c.from('sketches').insert({ user_id: u.id, title, width: 640, height: 480, canvas_data: canvas }).select('id').single();
  if (error) throw new Error(error.message);
  return data.id;
}

describe('live sessions', () => {
  test('create, join by token, participants, leave; strangers are kept out', async () => {
    const [host, guest, stranger] = [await user(), await user(), await user()];
    await host.c.from('user_brushes').insert({ user_id: host.id, name: 'Host brush', settings: { size: 9 } });
    const sketchId = await sketchOf(host);
    const created = await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId });
    assert.equal(created.status, 200);
    const s = created.body;
    assert.match(s.token, /^[0-9a-f]{32}$/);
    assert.equal(s.url, `${url}/sketch/live/${s.token}`);
    assert.deepEqual([s.isHost, s.hostUserId, s.status, s.sketchId], [true, host.id, 'active', sketchId]);
    const again = await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId });
    assert.equal(again.body.sessionId, s.sessionId, 'one active session per sketch');

    const foreign = await api(stranger.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId });
    assert.equal(foreign.status, 404);
    const noToken = await api(guest.token, '/api/desktop/live-session', { action: 'join', token: 'f'.repeat(32) });
    assert.ok(noToken.body.error);
    const peek = await api(stranger.token, '/api/desktop/live-session', { action: 'participants', sessionId: s.sessionId });
    assert.equal(peek.body.error, 'Not a participant.');

    const joined = await api(guest.token, '/api/desktop/live-session', { action: 'join', token: s.token.toUpperCase() });
    assert.equal(joined.status, 200);
    assert.equal(joined.body.isHost, false);
    assert.equal(joined.body.sketch.canvasData, JSON.stringify({ __v: 1, layers: [] }));
    assert.deepEqual(joined.body.hostBrushes.map((b) => [b.name, b.settings.size]), [['Host brush', 9]]);
    assert.deepEqual(joined.body.hostFonts, []);

    const list = await api(guest.token, '/api/desktop/live-session', { action: 'participants', sessionId: s.sessionId });
    assert.deepEqual(list.body.participants.map((p) => p.userId).sort(), [host.id, guest.id].sort());
    assert.ok(list.body.participants.every((p) => typeof p.displayName === 'string'));
    // Guests read the session status and the participants over REST as well.
    const status = await guest.c.from('sketch_live_sessions').select('status').eq('id', s.sessionId).maybeSingle();
    assert.equal(status.data.status, 'active');
    const hidden = await stranger.c.from('sketch_live_sessions').select('status').eq('id', s.sessionId).maybeSingle();
    assert.equal(hidden.data, null);

    assert.deepEqual((await api(guest.token, '/api/desktop/live-session', { action: 'touch', sessionId: s.sessionId })).body, {});
    assert.deepEqual((await api(guest.token, '/api/desktop/live-session', { action: 'leave', sessionId: s.sessionId })).body, {});
    const after = await api(guest.token, '/api/desktop/live-session', { action: 'participants', sessionId: s.sessionId });
    assert.equal(after.body.error, 'Not a participant.');
  });

  test('only the host kicks or ends; a kicked guest loses the drawing channel', async () => {
    const [host, guest] = [await user(), await user()];
    const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: await sketchOf(host) })).body;
    await api(guest.token, '/api/desktop/live-session', { action: 'join', token: s.token });

    const channelStates = [];
    const gch = guest.c.channel(`live:session:${s.sessionId}`, { config: { presence: { key: guest.id }, broadcast: { self: false } } })
      .on('presence', { event: 'sync' }, () => {});
    gch.subscribe((st) => channelStates.push(st));
    await waitFor(() => channelStates.includes('SUBSCRIBED'), 3000, 'guest subscribed');

    for (const action of ['kick', 'end']) {
      const r = await api(guest.token, '/api/desktop/live-session', { action, sessionId: s.sessionId, participantUserId: host.id });
      assert.equal(r.status, 403, action);
      assert.ok(r.body.error, action);
    }
    const kicked = await api(host.token, '/api/desktop/live-session', { action: 'kick', sessionId: s.sessionId, participantUserId: guest.id });
    assert.deepEqual(kicked.body, {});
    await waitFor(() => channelStates.includes('CLOSED'), 3000, 'guest channel closed by the server');
    const list = await api(host.token, '/api/desktop/live-session', { action: 'participants', sessionId: s.sessionId });
    assert.deepEqual(list.body.participants.map((p) => p.userId), [host.id]);

    const statusSeen = [];
    const hch = host.c.channel(`live-session-status:${s.sessionId}`)
      .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'sketch_live_sessions', filter: `id=eq.${s.sessionId}` }, (p) => statusSeen.push(p.new.status));
    await subscribed(hch);
    const ended = await api(host.token, '/api/desktop/live-session', { action: 'end', sessionId: s.sessionId });
    assert.deepEqual(ended.body, {});
    await waitFor(() => statusSeen.includes('ended'), 3000, 'status change delivered');
    const late = await api(guest.token, '/api/desktop/live-session', { action: 'join', token: s.token });
    assert.equal(late.body.error, 'This live session has ended.');
    await guest.c.removeAllChannels();
    await host.c.removeAllChannels();
  });

  test('nobody joins the drawing channel without joining the session', async () => {
    const [host, stranger] = [await user(), await user()];
    const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: await sketchOf(host) })).body;
    const ch = stranger.c.channel(`live:session:${s.sessionId}`);
    await assert.rejects(subscribed(ch), /permissions/);
    await stranger.c.removeAllChannels();
  });

  test('invitation through the inbox, accepted into a join', async () => {
    const [host, friend] = [await user(), await user()];
    const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: await sketchOf(host, 'Party') })).body;
    const pings = [];
    const inbox = friend.c.channel(`user-inbox:${friend.id}`).on('broadcast', { event: 'live-invite' }, () => pings.push(1));
    await subscribed(inbox);
    const invited = await api(host.token, '/api/desktop/live-session', { action: 'invite', sessionId: s.sessionId, email: ` ${friend.email.toUpperCase()} ` });
    assert.equal(invited.body.recipientId, friend.id);
    const unknown = await api(host.token, '/api/desktop/live-session', { action: 'invite', sessionId: s.sessionId, email: 'nobody@example.test' });
    assert.ok(unknown.body.error);
    // Someone else learns nothing about the address.
    const nosy = await user();
    const asked = await Promise.all([friend.email, 'nobody@example.test'].map((e) => api(nosy.token, '/api/desktop/live-session', { action: 'invite', sessionId: s.sessionId, email: e })));
    assert.deepEqual(asked[0], asked[1]);
    // The host's app tells the invitee to look at the inbox.
    const notify = host.c.channel(`user-inbox:${friend.id}`);
    await subscribed(notify);
    await notify.send({ type: 'broadcast', event: 'live-invite', payload: {} });
    await waitFor(() => pings.length === 1, 3000, 'inbox ping');

    const list = await api(friend.token, '/api/desktop/inbox', { action: 'list' });
    assert.equal(list.body.length, 1);
    const [req] = list.body;
    assert.deepEqual([req.kind, req.sessionToken, req.sketchTitle], ['live', s.token, 'Party']);
    assert.equal(typeof req.senderLabel, 'string');
    const wrongUser = await api(host.token, '/api/desktop/inbox', { action: 'respondLive', inviteId: req.id, accept: true });
    assert.ok(wrongUser.body.error, 'only the recipient answers');
    const accepted = await api(friend.token, '/api/desktop/inbox', { action: 'respondLive', inviteId: req.id, accept: true });
    assert.equal(accepted.body.token, s.token);
    assert.deepEqual((await api(friend.token, '/api/desktop/inbox', { action: 'list' })).body, []);
    const joined = await api(friend.token, '/api/desktop/live-session', { action: 'join', token: accepted.body.token });
    assert.equal(joined.body.sessionId, s.sessionId);

    // An invitation answered after the session ended is refused and stays unanswered.
    const late = await user();
    await api(host.token, '/api/desktop/live-session', { action: 'invite', sessionId: s.sessionId, email: late.email });
    const [lateReq] = (await api(late.token, '/api/desktop/inbox', { action: 'list' })).body;
    await api(host.token, '/api/desktop/live-session', { action: 'end', sessionId: s.sessionId });
    const tooLate = await api(late.token, '/api/desktop/inbox', { action: 'respondLive', inviteId: lateReq.id, accept: true });
    assert.equal(tooLate.body.error, 'This live session has ended.');
    const { data: kept } = await late.c.from('sketch_live_invites').select('status').eq('id', lateReq.id).single();
    assert.equal(kept.status, 'pending');
    const declined = await api(late.token, '/api/desktop/inbox', { action: 'respondLive', inviteId: lateReq.id, accept: false });
    assert.equal(declined.body.error, undefined);
    await friend.c.removeAllChannels();
    await host.c.removeAllChannels();
  });
});

describe('invite lookups', () => {
  test('a host cannot test addresses without limit', async () => {
    const host = await user();
    const s = (await api(host.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId: await sketchOf(host, 'Probe') })).body;
    const statuses = [];
    for (let i = 0; i < 12; i++) {
      const res = await fetch(`${url}/api/desktop/live-session`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ action: 'invite', sessionId: s.sessionId, email: `probe${i}@example.test` }),
      });
      statuses.push(res.status);
      if (res.status === 429) {
        assert.ok(Number(res.headers.get('retry-after')) >= 1);
        break;
      }
    }
    assert.equal(statuses.at(-1), 429);
    assert.ok(statuses.slice(0, -1).every((st) => st === 404));
  });
});

describe('sharing', () => {
  test('share-still publishes a hidden still with a view page that counts views; rotate gives a new address', async () => {
    const u = await user();
    const pixel = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==';
    const body = { localKey: 'local-1234', title: 'My <still>', width: 3840, height: 2160, snapshot: pixel, thumbnail: pixel, rotateToken: false };
    const first = await api(u.token, '/api/desktop/share-still', body);
    assert.equal(first.status, 200);
    assert.equal(first.body.url, `${url}/view/${first.body.token}`);
    const again = await api(u.token, '/api/desktop/share-still', body);
    assert.equal(again.body.token, first.body.token, 'republishing keeps the address');

    const page = await fetch(first.body.url);
    const html = await page.text();
    assert.equal(page.status, 200);
    assert.ok(html.includes('My &lt;still&gt;'), 'titles are escaped');
    const still = await fetch(`${first.body.url}/still`);
    assert.equal(still.headers.get('content-type'), 'image/jpeg');
    assert.deepEqual(Buffer.from(await still.arrayBuffer()), Buffer.from(pixel.split(',')[1], 'base64'));
    assert.match(page.headers.get('content-security-policy'), /default-src 'none'/);
    await fetch(first.body.url);
    assert.equal((await fetch(first.body.url, { method: 'HEAD' })).status, 200);
    const counted = await api(u.token, '/api/desktop/share-still', body);
    assert.equal(counted.body.viewCount, 2, 'a HEAD is not a view');

    const { data: rows } = await u.c.from('sketches').select('canvas_ut_key').eq('user_id', u.id);
    assert.deepEqual(rows.map((r) => r.canvas_ut_key), ['local-still:local-1234']);

    const rotated = await api(u.token, '/api/desktop/share-still', { ...body, rotateToken: true });
    assert.notEqual(rotated.body.token, first.body.token);
    assert.equal((await fetch(first.body.url)).status, 404);
    for (const bad of [{ ...body, localKey: '1234' }, { ...body, snapshot: 'data:text/plain,hi' }]) {
      assert.equal((await api(u.token, '/api/desktop/share-still', bad)).body.error, 'Invalid still');
    }
  });

  test('an account sketch link shows one flattened still; reset kills the old address at once', async () => {
    const [u, other] = [await user(), await user()];
    const red = pngDataUrl(40, 20, () => [255, 0, 0, 255]);
    const secret = pngDataUrl(40, 20, () => [0, 255, 0, 255]);
    const canvas = JSON.stringify({ __v: 1, layers: [{ id: 'layer-1', visible: true, opacity: 50, data: red }, { id: 'l2', visible: false, opacity: 100, data: secret }] });
    const { data: s } = await u.c.from('sketches').insert({ user_id: u.id, title: 'Cloud <b>', width: 40, height: 20, canvas_data: canvas }).select('id').single();
    // What the share dialog does on opening: no row yet, so one with a fresh token.
    const token = randomBytes(16).toString('hex');
    const { data: created, error } = await u.c.from('sketch_public_links').insert({ sketch_id: s.id, user_id: u.id, token, enabled: true }).select('token, view_count').single();
    assert.ifError(error);
    assert.deepEqual(created, { token, view_count: 0 });

    const page = await fetch(`${url}/view/${token}`);
    const html = await page.text();
    assert.equal(page.status, 200);
    assert.ok(html.includes('Cloud &lt;b&gt;'));
    assert.ok(!html.includes('base64'), 'the page carries no layer pixels');
    assert.match(page.headers.get('content-security-policy'), /default-src 'none'; img-src 'self' data:/);
    const src = /src="([^"]+)"/.exec(html)[1].replaceAll('&amp;', '&');
    assert.ok(src.startsWith(`/view/${token}/still?v=`));
    const still = await fetch(`${url}${src}`);
    assert.equal(still.headers.get('content-type'), 'image/jpeg');
    const bytes = Buffer.from(await still.arrayBuffer());
    assert.deepEqual(jpegSize(bytes), { width: 40, height: 20 });
    const again = await fetch(`${url}${src}`, { headers: { 'if-none-match': still.headers.get('etag') } });
    assert.equal(again.status, 304, 'an unchanged sketch is not sent again');
    await fetch(`${url}/view/${token}`, { method: 'HEAD' });

    // A stranger can neither reset nor switch off the link.
    const hijack = await other.c.from('sketch_public_links').update({ token: randomBytes(16).toString('hex') }).eq('sketch_id', s.id).select();
    assert.deepEqual(hijack.data, []);
    assert.equal((await fetch(`${url}/view/${token}`)).status, 200);

    const fresh = randomBytes(16).toString('hex');
    const { data: reset } = await u.c.from('sketch_public_links').update({ token: fresh, enabled: true, updated_at: new Date().toISOString() }).eq('sketch_id', s.id).select('token, view_count').single();
    assert.deepEqual(reset, { token: fresh, view_count: 2 }, 'two GETs counted, the HEAD not; the count survives a reset');
    for (const dead of [`/view/${token}`, `/view/${token}/still`]) assert.equal((await fetch(`${url}${dead}`)).status, 404, dead);
    assert.equal((await fetch(`${url}/view/${fresh}/still`)).status, 200);

    await u.c.from('sketch_public_links').update({ enabled: false }).eq('sketch_id', s.id);
    assert.equal((await fetch(`${url}/view/${fresh}`)).status, 404);
    assert.equal((await fetch(`${url}/view/${fresh}/still`)).status, 404);
  });

  test('a linked sketch whose saves pause gets the still of its newest version before anyone views it', async () => {
    const u = await user();
    const doc = (rgba) => JSON.stringify({ __v: 1, layers: [{ id: 'a', visible: true, opacity: 100, data: pngDataUrl(64, 32, () => rgba) }] });
    const { data: s } = await u.c.from('sketches').insert({ user_id: u.id, title: 'w', width: 64, height: 32, canvas_data: doc([0, 0, 0, 255]) }).select('id').single();
    const token = randomBytes(16).toString('hex');
    await u.c.from('sketch_public_links').insert({ sketch_id: s.id, user_id: u.id, token, enabled: true });
    const { error } = await u.c.from('sketches').update({ canvas_data: doc([255, 0, 0, 255]), updated_at: new Date().toISOString() }).eq('id', s.id).eq('user_id', u.id);
    assert.ifError(error);
    // The still is made once the saves have paused for two seconds. Give it
    // that and its moment, then swap the layers behind the server's back
    // without a new version: a still made on view would show the swapped
    // (blue) layers, one made after the save shows red.
    await sleep(3500);
    await sql(`set session_replication_role = replica; update public.sketches set canvas_data = $doc$${doc([0, 0, 255, 255])}$doc$ where id = '${s.id}'`);
    const src = /src="([^"]+)"/.exec(await (await fetch(`${url}/view/${token}`)).text())[1].replaceAll('&amp;', '&');
    const still = await fetch(`${url}${src}`);
    assert.equal(still.status, 200);
    // The same red layers flattened on view give the bytes to expect.
    const { data: ref } = await u.c.from('sketches').insert({ user_id: u.id, title: 'w', width: 64, height: 32, canvas_data: doc([255, 0, 0, 255]) }).select('id').single();
    const refToken = randomBytes(16).toString('hex');
    await u.c.from('sketch_public_links').insert({ sketch_id: ref.id, user_id: u.id, token: refToken, enabled: true });
    const red = Buffer.from(await (await fetch(`${url}/view/${refToken}/still`)).arrayBuffer());
    assert.deepEqual(Buffer.from(await still.arrayBuffer()), red, 'the still made at the save is served');
  });

  test('a new save gives the page a new picture address; unreadable layers fall back to the thumbnail', async () => {
    const u = await user();
    const layer = (rgba) => JSON.stringify({ __v: 1, layers: [{ id: 'a', visible: true, opacity: 100, data: pngDataUrl(8, 8, () => rgba) }] });
    const { data: s } = await u.c.from('sketches').insert({ user_id: u.id, title: 'v', width: 8, height: 8, canvas_data: layer([0, 0, 0, 255]) }).select('id').single();
    const token = randomBytes(16).toString('hex');
    await u.c.from('sketch_public_links').insert({ sketch_id: s.id, user_id: u.id, token, enabled: true });
    const srcOf = async () => /src="([^"]+)"/.exec(await (await fetch(`${url}/view/${token}`)).text())[1];
    const first = await srcOf();
    const black = Buffer.from(await (await fetch(`${url}${first.replaceAll('&amp;', '&')}`)).arrayBuffer());
    await sleep(5);
    await u.c.from('sketches').update({ canvas_data: layer([255, 255, 255, 255]), updated_at: new Date().toISOString() }).eq('id', s.id);
    const second = await srcOf();
    assert.notEqual(second, first);
    const white = Buffer.from(await (await fetch(`${url}${second.replaceAll('&amp;', '&')}`)).arrayBuffer());
    assert.notDeepEqual(white, black, 'the still follows the saved version');

    const thumb = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==';
    await u.c.from('sketches').update({ canvas_data: 'not a document', thumbnail: thumb, updated_at: new Date(Date.now() + 1000).toISOString() }).eq('id', s.id);
    const fallback = await fetch(`${url}/view/${token}/still`);
    assert.equal(fallback.headers.get('content-type'), 'image/jpeg');
    assert.deepEqual(Buffer.from(await fallback.arrayBuffer()), Buffer.from(thumb.split(',')[1], 'base64'));
  });
});

describe('account and support', () => {
  test('display names are unique ignoring case and spacing', async () => {
    const [a, b] = [await user(), await user()];
    const name = `Ada  Lovelace ${Date.now()}`;
    assert.deepEqual((await api(a.token, '/api/desktop/account', { action: 'updateDisplayName', displayName: `  ${name} ` })).status, 200);
    const { data } = await a.c.from('users').select('display_name').eq('id', a.id).single();
    assert.equal(data.display_name, name.replace(/\s+/g, ' '));
    const clash = await api(b.token, '/api/desktop/account', { action: 'updateDisplayName', displayName: name.toUpperCase().replace(' ', '   ') });
    assert.equal(clash.status, 409);
    assert.ok(clash.body.error);
    assert.ok((await api(b.token, '/api/desktop/account', { action: 'updateDisplayName', displayName: '   ' })).body.error);
  });

  test('avatar set and removed; non-images refused', async () => {
    const u = await user();
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    await api(u.token, '/api/desktop/account', { action: 'updateAvatar', avatarUrl: png, avatarKey: 'desktop-1' });
    assert.equal((await u.c.from('users').select('avatar_url').eq('id', u.id).single()).data.avatar_url, png);
    assert.ok((await api(u.token, '/api/desktop/account', { action: 'updateAvatar', avatarUrl: 'javascript:alert(1)', avatarKey: 'k' })).body.error);
    await api(u.token, '/api/desktop/account', { action: 'removeAvatar' });
    assert.equal((await u.c.from('users').select('avatar_url').eq('id', u.id).single()).data.avatar_url, null);
  });

  test('deleting an account removes every row of that user in every table and nothing of anyone else', async () => {
    const [a, b] = [await user(), await user()];
    // Each makes one of everything; only A reaches into B's things (likes, downloads, B's live session).
    const own = async (u) => {
      const sketchId = await sketchOf(u, 'mine');
      await u.c.from('sketch_public_links').insert({ sketch_id: sketchId, user_id: u.id, token: randomBytes(16).toString('hex'), enabled: true });
      await api(u.token, '/api/desktop/share-still', { localKey: `local-${u.id}`, title: 's', width: 2, height: 2, snapshot: 'data:image/jpeg;base64,AA==', thumbnail: '' });
      await u.c.from('user_brushes').insert({ user_id: u.id, name: 'b' });
      const { data: brush } = await u.c.from('community_brushes').insert({ user_id: u.id, name: 'cb' }).select('id').single();
      await u.c.from('user_fonts').insert({ user_id: u.id, name: 'f', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k' });
      const { data: font } = await u.c.from('community_fonts').insert({ user_id: u.id, name: 'cf', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k' }).select('id').single();
      await api(u.token, '/api/desktop/support', { kind: 'feedback', title: 'hi', description: 'x', userEmail: u.email });
      const session = await api(u.token, '/api/desktop/live-session', { action: 'createOrGet', sketchId });
      return { brush: brush.id, font: font.id, session: session.body };
    };
    const [mineA, mineB] = [await own(a), await own(b)];
    for (const [table, column, id] of [['community_brush_hearts', 'brush_id', mineB.brush], ['community_brush_downloads', 'brush_id', mineB.brush], ['community_font_hearts', 'font_id', mineB.font], ['community_font_downloads', 'font_id', mineB.font]]) {
      const { error } = await a.c.from(table).insert({ [column]: id, user_id: a.id });
      assert.ifError(error);
    }
    assert.equal((await api(a.token, '/api/desktop/live-session', { action: 'join', token: mineB.session.token })).status, 200);
    await sql(`insert into public.sketch_shares (sketch_id, sender_id, recipient_id) select id, '${a.id}', '${b.id}' from public.sketches where user_id = '${a.id}' limit 1`);
    assert.ok(mineA.session.sessionId);

    const before = await rowsOf(a, b);
    for (const [table, n] of Object.entries(before)) assert.ok(n.a > 0, `${table} has a row of A to remove`);
    assert.equal((await api(a.token, '/api/desktop/account', { action: 'deleteAccount' })).status, 200);
    const after = await rowsOf(a, b);
    for (const table of Object.keys(before)) {
      assert.equal(after[table].a, 0, `${table}: A's rows are gone`);
      assert.equal(after[table].b, before[table].b, `${table}: B's rows stay`);
    }

    const signIn = await b.c.auth.signInWithPassword({ email: a.email, password: 'correct horse' });
    assert.equal(signIn.error.code, 'invalid_credentials');
    assert.equal((await fetch(`${url}/rest/v1/sketches?select=id`, { headers: { apikey: key, Authorization: `Bearer ${a.token}` } })).status, 401, "A's token is dead");
    const { data: still } = await b.c.from('sketches').select('id');
    assert.equal(still.length, 2, 'B keeps its sketch and its still');
  });

  test('support messages are stored; calls without a session are refused', async () => {
    const u = await user();
    const ok = await api(u.token, '/api/desktop/support', { kind: 'bug', summary: 'It broke', details: 'steps', image: { name: 'a.png', type: 'image/png', dataUrl: 'data:image/png;base64,iVBORw0KGgo=' } });
    assert.deepEqual([ok.status, ok.body], [200, {}]);
    assert.ok((await api(u.token, '/api/desktop/support', { kind: 'spam' })).body.error);
    const anon = await fetch(`${url}/api/desktop/inbox`, { method: 'POST', body: '{"action":"list"}', headers: { 'Content-Type': 'application/json' } });
    assert.equal(anon.status, 401);
    assert.equal((await anon.json()).error, 'Not signed in');
  });

  test('update manifest and join page', async () => {
    const m = await (await fetch(`${url}/desktop/update.json`)).json();
    assert.equal(typeof m.version, 'string');
    assert.equal((await fetch(`${url}/sketch/live/${'0'.repeat(32)}`)).status, 404);
    await sleep(0);
  });
});

// The brush catalogue through the real client: what community rows may hold,
// counters under concurrent users, copies that outlive their source, and the
// artists' ranking read with each caller's rights.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { url, key, user } from './helpers.js';

const png = 'data:image/png;base64,iVBORw0KGgo=';

async function publish(who, fields = {}) {
  const { data: local, error: e1 } = await who.c.from('user_brushes')
    .insert({ user_id: who.id, name: fields.name ?? 'Ink', settings: { spacing: 5 }, preview_data_url: png }).select().single();
  assert.equal(e1, null);
  const { data, error } = await who.c.from('community_brushes')
    .insert({ user_id: who.id, local_brush_id: local.id, name: fields.name ?? 'Ink', settings: { spacing: 5 }, preview_data_url: png })
    .select().single();
  assert.equal(error, null);
  return { local, community: data };
}

describe('what a brush row may hold', () => {
  let a;
  before(async () => {
    a = await user();
  });

  test('names and descriptions are tidied and clipped; markup stays plain text', async () => {
    const cases = [
      ['x'.repeat(10000), 'x'.repeat(80)],
      ['  Soft   round\n\tbrush ', 'Soft round brush'],
      ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ];
    for (const [name, stored] of cases) {
      const { data, error } = await a.c.from('community_brushes')
        .insert({ user_id: a.id, name, description: 'd'.repeat(2000), settings: {} }).select('name, description').single();
      assert.equal(error, null, name.slice(0, 20));
      assert.equal(data.name, stored);
      assert.equal(data.description.length, 500);
    }
  });

  test('bad settings and pictures are refused with a message meant for people', async () => {
    const refused = [
      [{ name: '   ' }, 'Brush name is required.'],
      [{ settings: 'spacing=4' }, 'Brush settings must be a JSON object.'],
      [{ settings: [1, 2] }, 'Brush settings must be a JSON object.'],
      [{ settings: { blob: 'x'.repeat(70000) } }, 'Brush settings are too large.'],
      [{ preview_data_url: 'data:text/html;base64,PHNjcmlwdD4=' }, 'Brush preview must be a PNG, JPEG or WebP picture of at most 2 MB.'],
      [{ preview_data_url: 'javascript:alert(1)' }, 'Brush preview must be a PNG, JPEG or WebP picture of at most 2 MB.'],
      [{ preview_data_url: `data:image/png;base64,${'A'.repeat(3 * 1024 * 1024)}` }, 'Brush preview must be a PNG, JPEG or WebP picture of at most 2 MB.'],
    ];
    for (const [fields, message] of refused) {
      for (const table of ['community_brushes', 'user_brushes']) {
        const { error } = await a.c.from(table).insert({ user_id: a.id, name: 'n', settings: {}, ...fields });
        assert.equal(error?.message, message, `${table} ${JSON.stringify(fields).slice(0, 60)}`);
        assert.equal(error.code, '23514');
      }
    }
    const stamp = await a.c.from('user_brushes')
      .insert({ user_id: a.id, name: 'n', image_texture_data_url: 'data:image/gif;base64,R0lG' });
    assert.equal(stamp.error?.message, 'Stamp image must be a PNG, JPEG or WebP picture of at most 16 MB.');
  });

  test('a 50 MB stamp is refused before it reaches the database, and the server carries on', async () => {
    const session = (await a.c.auth.getSession()).data.session;
    const huge = `{"user_id":"${a.id}","name":"big","image_texture_data_url":"data:image/png;base64,${'A'.repeat(50 * 1024 * 1024)}"}`;
    const res = await fetch(`${url}/rest/v1/user_brushes`, {
      method: 'POST',
      headers: { apikey: key, Authorization: `Bearer ${session.access_token}`, 'Content-Type': 'application/json' },
      body: huge,
    }).catch((e) => ({ status: 0, error: e }));
    assert.ok(res.status === 413 || res.status === 0, `status ${res.status}`);
    const after = await a.c.from('user_brushes').select('id').eq('name', 'big');
    assert.deepEqual([after.error, after.data], [null, []]);
  });
});

describe('likes and downloads under several users at once', () => {
  test('each user counts once, and the stored counters match the rows', async () => {
    const author = await user();
    const { community } = await publish(author);
    const fans = await Promise.all(Array.from({ length: 6 }, () => user()));
    // Every fan likes and downloads at the same moment, each one twice.
    const answers = await Promise.all(fans.flatMap((f) => [0, 1].flatMap(() => [
      f.c.from('community_brush_hearts').insert({ brush_id: community.id, user_id: f.id }),
      f.c.from('community_brush_downloads').insert({ brush_id: community.id, user_id: f.id }),
    ])));
    const failures = answers.filter((r) => r.error);
    assert.equal(failures.length, 12);
    assert.ok(failures.every((r) => r.error.code === '23505'));
    const { data: row } = await author.c.from('community_brushes').select('hearts_count, downloads_count').eq('id', community.id).single();
    assert.deepEqual(row, { hearts_count: 6, downloads_count: 6 });

    // Half take their like back at once.
    await Promise.all(fans.slice(0, 3).map((f) => f.c.from('community_brush_hearts').delete().eq('brush_id', community.id).eq('user_id', f.id)));
    const { data: after } = await author.c.from('community_brushes').select('hearts_count').eq('id', community.id).single();
    assert.equal(after.hearts_count, 3);
    // Nobody takes back someone else's like or download.
    const stolen = await fans[4].c.from('community_brush_hearts').delete().eq('brush_id', community.id).eq('user_id', fans[5].id).select();
    assert.deepEqual(stolen.data, []);
    const undone = await fans[4].c.from('community_brush_downloads').delete().eq('brush_id', community.id);
    assert.ok(undone.error);
  });
});

describe('copies', () => {
  test('the published brush and a downloaded copy outlive the author\'s own brush', async () => {
    const author = await user();
    const fan = await user();
    const { local, community } = await publish(author, { name: 'Chalk' });
    const { data: copy, error } = await fan.c.from('user_brushes')
      .insert({ user_id: fan.id, name: community.name, settings: community.settings, preview_data_url: png, source_community_brush_id: community.id })
      .select().single();
    assert.equal(error, null);

    await author.c.from('user_brushes').delete().eq('id', local.id);
    const { data: shared } = await fan.c.from('community_brushes').select('name, local_brush_id').eq('id', community.id).single();
    assert.deepEqual(shared, { name: 'Chalk', local_brush_id: null });

    // Taking the community copy down leaves what others saved.
    const down = await author.c.from('community_brushes').delete().eq('id', community.id).select('id');
    assert.equal(down.data.length, 1);
    const { data: kept } = await fan.c.from('user_brushes').select('id, name, settings').eq('id', copy.id).single();
    assert.deepEqual(kept, { id: copy.id, name: 'Chalk', settings: { spacing: 5 } });
  });

  test('only the author takes a community brush down', async () => {
    const author = await user();
    const other = await user();
    const { community } = await publish(author);
    const attempt = await other.c.from('community_brushes').delete().eq('id', community.id).select('id');
    assert.deepEqual(attempt.data, []);
    const still = await other.c.from('community_brushes').select('id').eq('id', community.id);
    assert.equal(still.data.length, 1);
  });
});

describe('artists ranking', () => {
  test('totals come from the like and download rows and order on the server', async () => {
    const [first, second, fan1, fan2] = await Promise.all([user(), user(), user(), user()]);
    const { community: a1 } = await publish(first);
    const { community: a2 } = await publish(first);
    const { community: b1 } = await publish(second);
    await Promise.all([
      fan1.c.from('community_brush_hearts').insert({ brush_id: a1.id, user_id: fan1.id }),
      fan2.c.from('community_brush_hearts').insert({ brush_id: a2.id, user_id: fan2.id }),
      fan1.c.from('community_brush_downloads').insert({ brush_id: b1.id, user_id: fan1.id }),
      fan2.c.from('community_brush_downloads').insert({ brush_id: b1.id, user_id: fan2.id }),
      fan2.c.from('community_brush_hearts').insert({ brush_id: b1.id, user_id: fan2.id }),
    ]);
    const mine = [first.id, second.id];
    const read = async (order) => {
      const { data, error } = await fan1.c.from('community_brush_artists').select('*').in('user_id', mine)
        .order(order[0], { ascending: false }).order(order[1], { ascending: false });
      assert.equal(error, null);
      return data.map((r) => [r.user_id, Number(r.total_hearts), Number(r.total_downloads), Number(r.brush_count)]);
    };
    assert.deepEqual(await read(['total_hearts', 'total_downloads']), [[first.id, 2, 0, 2], [second.id, 1, 2, 1]]);
    assert.deepEqual(await read(['total_downloads', 'total_hearts']), [[second.id, 1, 2, 1], [first.id, 2, 0, 2]]);

    const anon = await fetch(`${url}/rest/v1/community_brush_artists?select=user_id`, { headers: { apikey: key, Authorization: `Bearer ${key}` } });
    assert.ok(anon.status === 401 || (anon.status === 200 && (await anon.json()).length === 0), `status ${anon.status}`);
  });
});

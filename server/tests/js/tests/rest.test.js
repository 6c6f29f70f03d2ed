import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { url, key, user } from './helpers.js';

const doc = JSON.stringify({ __v: 1, layers: [] });

describe('query shapes the app issues', () => {
  let a;
  before(async () => {
    a = await user();
  });

  test('insert returning one row, list ordered by updated_at, maybeSingle, single', async () => {
    const made = [];
    for (const title of ['one', 'two', 'three']) {
      const { data, error } = await a.c.from('sketches')
        .insert({ user_id: a.id, title, width: 800, height: 600, canvas_data: doc, size_bytes: doc.length, updated_at: new Date(Date.now() + made.length * 1000).toISOString() })
        .select('id, title').single();
      assert.equal(error, null);
      made.push(data);
    }
    const { data: list, error } = await a.c.from('sketches')
      .select('id, title, width, height, updated_at, size_bytes, thumbnail, canvas_url, canvas_ut_key')
      .eq('user_id', a.id).order('updated_at', { ascending: false });
    assert.equal(error, null);
    assert.deepEqual(list.map((r) => r.title), ['three', 'two', 'one']);
    assert.equal(list[0].width, 800, 'numbers stay numbers');

    const none = await a.c.from('sketches').select('id').eq('id', '00000000-0000-0000-0000-000000000000').maybeSingle();
    assert.deepEqual([none.data, none.error], [null, null]);
    const many = await a.c.from('sketches').select('id').eq('user_id', a.id).single();
    assert.equal(many.status, 406);
    assert.equal(many.error.code, 'PGRST116');
    const one = await a.c.from('sketches').select('canvas_data').eq('id', made[0].id).maybeSingle();
    assert.equal(one.data.canvas_data, doc);
  });

  test('in-lists, exact counts with HEAD, limit and offset', async () => {
    const { data: rows } = await a.c.from('user_brushes')
      .insert([{ user_id: a.id, name: 'a', settings: { size: 1 } }, { user_id: a.id, name: 'b,c', settings: {} }, { user_id: a.id, name: '(x)', settings: {} }])
      .select('id, name, settings');
    assert.equal(rows.length, 3);
    assert.deepEqual(rows[0].settings, { size: 1 }, 'json columns come back as JSON');
    const names = await a.c.from('user_brushes').select('name').in('name', ['b,c', '(x)', 'missing']).order('name');
    assert.deepEqual(names.data.map((r) => r.name).sort(), ['(x)', 'b,c']);
    const ids = await a.c.from('user_brushes').select('id').in('id', rows.map((r) => r.id));
    assert.equal(ids.data.length, 3);
    const head = await a.c.from('user_brushes').select('*', { count: 'exact', head: true }).eq('user_id', a.id);
    assert.equal(head.count, 3);
    assert.equal(head.data, null);
    const page = await a.c.from('user_brushes').select('name', { count: 'exact' }).order('name').range(1, 1);
    assert.equal(page.count, 3);
    assert.deepEqual(page.data.map((r) => r.name), ['a']);
    const nulls = await a.c.from('user_brushes').select('id').is('source_community_brush_id', null).neq('name', 'a');
    assert.equal(nulls.data.length, 2);
  });

  test('update and delete with filters, returning rows or nothing', async () => {
    const { data: b } = await a.c.from('user_brushes').insert({ user_id: a.id, name: 'old' }).select().single();
    const upd = await a.c.from('user_brushes').update({ name: 'new', updated_at: new Date().toISOString() })
      .eq('id', b.id).eq('user_id', a.id).is('source_community_brush_id', null).select().single();
    assert.equal(upd.data.name, 'new');
    const plain = await a.c.from('user_brushes').update({ description: 'd' }).eq('id', b.id);
    assert.deepEqual([plain.status, plain.error], [204, null]);
    const del = await a.c.from('user_brushes').delete().eq('id', b.id).eq('user_id', a.id);
    assert.deepEqual([del.status, del.error], [204, null]);
    const gone = await a.c.from('user_brushes').select('id').eq('id', b.id);
    assert.deepEqual(gone.data, []);
  });

  test('a second download of the same item fails with 23505 and counters follow the rows', async () => {
    const author = await user();
    const { data: cb } = await author.c.from('community_brushes').insert({ user_id: author.id, name: 'shared' }).select().single();
    const first = await a.c.from('community_brush_downloads').insert({ brush_id: cb.id, user_id: a.id });
    assert.equal(first.error, null);
    const second = await a.c.from('community_brush_downloads').insert({ brush_id: cb.id, user_id: a.id });
    assert.equal(second.error.code, '23505');
    await a.c.from('community_brush_hearts').insert({ brush_id: cb.id, user_id: a.id });
    const { data: fresh } = await a.c.from('community_brushes').select('hearts_count, downloads_count').eq('id', cb.id).single();
    assert.deepEqual(fresh, { hearts_count: 1, downloads_count: 1 });
    const counted = await author.c.from('community_brush_hearts').select('*', { count: 'exact', head: true }).eq('brush_id', cb.id);
    assert.equal(counted.count, 1);
  });
});

describe('columns the server keeps', () => {
  test('counters and author names are the server\'s; a private brush id cannot be probed', async () => {
    const author = await user();
    const { data: profile } = await author.c.from('users').select('display_name').eq('id', author.id).single();
    const { data: cb, error } = await author.c.from('community_brushes')
      .insert({ user_id: author.id, name: 'mine', hearts_count: 999, downloads_count: 5000, author_display_name: 'Pennymoth' })
      .select().single();
    assert.equal(error, null);
    assert.deepEqual([cb.hearts_count, cb.downloads_count, cb.author_display_name], [0, 0, profile.display_name]);
    const { data: changed } = await author.c.from('community_brushes')
      .update({ hearts_count: 42, author_display_name: 'Pennymoth', name: 'renamed' }).eq('id', cb.id).select().single();
    assert.deepEqual([changed.hearts_count, changed.author_display_name, changed.name], [0, profile.display_name, 'renamed']);
    const { data: font } = await author.c.from('community_fonts')
      .insert({ user_id: author.id, name: 'f', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k', downloads_count: 7, author_display_name: 'Pennymoth' })
      .select().single();
    assert.deepEqual([font.downloads_count, font.author_display_name], [0, profile.display_name]);

    // Another user's private brush and a made-up id get the same answer.
    const other = await user();
    const { data: hidden } = await other.c.from('user_brushes').insert({ user_id: other.id, name: 'private' }).select('id').single();
    const probe = async (id) => {
      const { error: e } = await author.c.from('community_brushes').insert({ user_id: author.id, name: 'probe', local_brush_id: id });
      return [e?.code, e?.message];
    };
    const [foreign, missing] = [await probe(hidden.id), await probe('00000000-0000-4000-8000-000000000000')];
    assert.equal(foreign[0], '23503');
    assert.deepEqual(foreign, missing);
    const { data: own } = await author.c.from('user_brushes').insert({ user_id: author.id, name: 'own' }).select('id').single();
    assert.deepEqual(await probe(own.id), [undefined, undefined]);
  });
});

describe('row-level security between two users', () => {
  test('B can neither read, change nor delete what A owns', async () => {
    const a = await user();
    const b = await user();
    const { data: sketch } = await a.c.from('sketches').insert({ user_id: a.id, title: 'mine', width: 10, height: 10 }).select().single();
    const { data: link } = await a.c.from('sketch_public_links').insert({ sketch_id: sketch.id, user_id: a.id, token: randomBytes(16).toString('hex'), enabled: true }).select().single();
    const { data: brush } = await a.c.from('user_brushes').insert({ user_id: a.id, name: 'mine' }).select().single();
    const { data: font } = await a.c.from('user_fonts').insert({ user_id: a.id, name: 'mine', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k' }).select().single();
    const { data: cf } = await a.c.from('community_fonts').insert({ user_id: a.id, name: 'pub', file_url: 'data:font/ttf;base64,AAEAAA==', file_key: 'k' }).select().single();
    await a.c.from('community_font_hearts').insert({ font_id: cf.id, user_id: a.id });

    const owned = [['sketches', sketch.id], ['sketch_public_links', link.id], ['user_brushes', brush.id], ['user_fonts', font.id]];
    for (const [table, id] of owned) {
      const read = await b.c.from(table).select('*').eq('id', id);
      assert.deepEqual(read.data, [], `${table} read`);
      const upd = await b.c.from(table).update({ updated_at: '2000-01-01T00:00:00Z' }).eq('id', id).select();
      assert.deepEqual(upd.data, [], `${table} update`);
      const del = await b.c.from(table).delete().eq('id', id).select();
      assert.deepEqual(del.data, [], `${table} delete`);
      const still = await a.c.from(table).select('id').eq('id', id);
      assert.equal(still.data.length, 1, `${table} survives`);
    }
    // Community rows are readable but not writable by others; likes belong to their user.
    const steal = await b.c.from('community_fonts').update({ name: 'stolen' }).eq('id', cf.id).select();
    assert.deepEqual(steal.data, []);
    const unlike = await b.c.from('community_font_hearts').delete().eq('font_id', cf.id).eq('user_id', a.id).select();
    assert.deepEqual(unlike.data, []);
    const fake = await b.c.from('community_font_hearts').insert({ font_id: cf.id, user_id: a.id });
    assert.ok(fake.error, 'cannot like in another user\'s name');
    const plant = await b.c.from('sketches').insert({ user_id: a.id, title: 'planted', width: 1, height: 1 });
    assert.equal(plant.error.code, '42501');
    assert.equal(plant.status, 403);
    const linkToForeign = await b.c.from('sketch_public_links').insert({ sketch_id: sketch.id, user_id: b.id, token: randomBytes(16).toString('hex') });
    assert.equal(linkToForeign.error.code, '42501');
  });

  test('profiles change only through the account API', async () => {
    const a = await user();
    const direct = await a.c.from('users').update({ avatar_url: 'javascript:alert(1)' }).eq('id', a.id);
    assert.equal(direct.error.code, '42501');
  });

  test('signed-out callers see nothing', async () => {
    const res = await fetch(`${url}/rest/v1/community_brushes?select=id`, { headers: { apikey: key, Authorization: `Bearer ${key}` } });
    assert.equal(res.status, 401);
    assert.equal((await res.json()).code, '42501');
  });
});

describe('hostile input is refused before it reaches SQL', () => {
  const cases = [
    ['unknown table', 'pm_migrations?select=*', 404, 'PGRST205'],
    ['other schema', 'auth.users?select=*', 404, 'PGRST205'],
    ['column name', 'sketches?select=id,canvas_data;drop table sketches', 400, '42703'],
    ['quoted column', 'sketches?select=%22id%22%22%3Bdrop%22', 400, '42703'],
    ['filter column', 'sketches?id%3D1%20or%201=eq.1', 400, '42703'],
    ['order clause', 'sketches?order=id;delete%20from%20sketches', 400, '42703'],
    ['order direction', 'sketches?order=id.desc%20nulls%20first,(select%201)', 400, 'PGRST100'],
    ['operator', 'sketches?id=sql.1', 400, 'PGRST100'],
    ['limit', 'sketches?limit=1;drop', 400, 'PGRST100'],
    ['is value', 'sketches?id=is.null)%20or%20(true', 400, 'PGRST100'],
    ['embedding', 'sketches?select=id,users(*)', 400, 'PGRST100'],
  ];
  test('each attempt gets a clear error', async () => {
    const a = await user();
    for (const [what, q, status, code] of cases) {
      const res = await fetch(`${url}/rest/v1/${q}`, { headers: { apikey: key, Authorization: `Bearer ${a.token}` } });
      const body = await res.json();
      assert.equal(res.status, status, what);
      assert.equal(body.code, code, what);
      assert.equal(typeof body.message, 'string', what);
    }
  });

  test('filter values are data, never SQL', async () => {
    const a = await user();
    await a.c.from('sketches').insert({ user_id: a.id, title: "x'; delete from sketches; --", width: 1, height: 1 });
    const hit = await a.c.from('sketches').select('title').eq('title', "x'; delete from sketches; --");
    assert.equal(hit.data.length, 1);
    const bad = await a.c.from('sketches').select('id').eq('id', "1' or '1'='1");
    assert.equal(bad.error.code, '22P02');
    const inj = await a.c.from('sketches').select('id').in('title', ['a"}', "'); drop table sketches; --"]);
    assert.deepEqual([inj.error, inj.data], [null, []]);
    const like = await a.c.from('sketches').select('title').ilike('title', "%DELETE%");
    assert.equal(like.data.length, 1);
  });
});

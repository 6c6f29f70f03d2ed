// The font catalogue through the real client: what font rows may hold, who may change
// them, and counters that follow the like and download rows.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { user } from './helpers.js';

// DejaVu Serif, under a free licence, from the system's font package.
const serif = readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf');
const ttf = `data:font/ttf;base64,${serif.toString('base64')}`;
const woff2 = 'data:font/woff2;base64,d09GMgABAAAAAA==';

function font(who, fields = {}) {
  return { user_id: who.id, name: 'Serif One', font_style: 'serif', file_url: ttf, file_key: 'desktop-k', file_name: 'one.ttf', ...fields };
}

async function publish(who, fields = {}) {
  const { data: local, error: e1 } = await who.c.from('user_fonts').insert(font(who, fields)).select('id').single();
  assert.equal(e1, null);
  const { data, error } = await who.c.from('community_fonts').insert({ ...font(who, fields), local_font_id: local.id }).select('id').single();
  assert.equal(error, null);
  return { local, community: data };
}

describe('what a font row may hold', () => {
  let a;
  before(async () => {
    a = await user();
  });

  test('a real font file is stored as sent, with its name tidied', async () => {
    for (const table of ['user_fonts', 'community_fonts']) {
      const { data, error } = await a.c.from(table)
        .insert(font(a, { name: '  Old   Style\n', description: 'd'.repeat(900) })).select('name, description, file_url').single();
      assert.equal(error, null, table);
      assert.equal(data.name, 'Old Style');
      assert.equal(data.description.length, 500);
      assert.equal(data.file_url, ttf);
    }
    const { error } = await a.c.from('user_fonts').insert(font(a, { file_url: woff2 }));
    assert.equal(error, null);
  });

  test('files that are not fonts, names with markup and unknown styles are refused and store nothing', async () => {
    const notFont = 'Font file must be a .ttf, .otf, .woff, or .woff2 font.';
    const refused = [
      [{ name: '   ' }, 'Font name is required.'],
      [{ name: '<img src=x onerror=alert(1)>' }, 'Font names cannot contain < or >.'],
      [{ font_style: 'script' }, 'Choose whether this font is serif, sans serif, or decorative.'],
      [{ file_key: ' ' }, 'Font file is required.'],
      [{ file_url: 'data:text/html;base64,PHNjcmlwdD4=' }, notFont],
      [{ file_url: 'https://example.test/font.ttf' }, notFont],
      [{ file_url: 'data:font/ttf;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==' }, notFont],
      [{ file_url: 'data:font/ttf;base64,AAEAAA"><script>' }, notFont],
      // One byte over 8 MB, then far over.
      [{ file_url: `data:font/ttf;base64,AAEAAA${'A'.repeat(11184812 - 6)}` }, 'Font must be 8 MB or smaller.'],
      [{ file_url: `data:font/ttf;base64,AAEAAA${'A'.repeat(12 * 1024 * 1024)}` }, 'Font must be 8 MB or smaller.'],
    ];
    for (const [fields, message] of refused) {
      for (const table of ['user_fonts', 'community_fonts']) {
        const { error } = await a.c.from(table).insert(font(a, { name: 'Refused', ...fields }));
        assert.equal(error?.message, message, `${table} ${JSON.stringify(fields).slice(0, 60)}`);
        assert.equal(error.code, '23514');
      }
    }
    const { data } = await a.c.from('user_fonts').select('id').eq('user_id', a.id).eq('name', 'Refused');
    assert.deepEqual(data, []);
  });

  test('an update cannot swap the file for something else', async () => {
    const { data: row } = await a.c.from('user_fonts').insert(font(a)).select('id').single();
    const { error } = await a.c.from('user_fonts').update({ file_url: 'data:image/svg+xml;base64,PHN2Zz4=' }).eq('id', row.id);
    assert.equal(error?.message, 'Font file must be a .ttf, .otf, .woff, or .woff2 font.');
  });
});

describe('who may change fonts', () => {
  test('a user font is its owner\'s alone; a shared one is read by all and changed by its author only', async () => {
    const [author, other] = await Promise.all([user(), user()]);
    const { local, community } = await publish(author);

    assert.deepEqual((await other.c.from('user_fonts').select('id').eq('id', local.id)).data, []);
    assert.deepEqual((await other.c.from('user_fonts').update({ name: 'Mine' }).eq('id', local.id).select('id')).data, []);
    assert.deepEqual((await other.c.from('user_fonts').delete().eq('id', local.id).select('id')).data, []);
    const forged = await other.c.from('user_fonts').insert(font(author));
    assert.ok(forged.error, 'a row in someone else\'s name');

    assert.equal((await other.c.from('community_fonts').select('id').eq('id', community.id)).data.length, 1);
    assert.deepEqual((await other.c.from('community_fonts').update({ name: 'Taken' }).eq('id', community.id).select('id')).data, []);
    assert.deepEqual((await other.c.from('community_fonts').delete().eq('id', community.id).select('id')).data, []);
    // Someone else's private font cannot be passed off as the source of a shared one.
    const linked = await other.c.from('community_fonts').insert({ ...font(other), local_font_id: local.id });
    assert.equal(linked.error?.code, '23503');

    const { data: kept } = await author.c.from('community_fonts').select('name').eq('id', community.id).single();
    assert.equal(kept.name, 'Serif One');
  });

  test('likes and downloads are counted by the database, once per user, whatever the client writes', async () => {
    const author = await user();
    const { community } = await publish(author);
    const fans = await Promise.all(Array.from({ length: 4 }, () => user()));
    const answers = await Promise.all(fans.flatMap((f) => [0, 1].flatMap(() => [
      f.c.from('community_font_hearts').insert({ font_id: community.id, user_id: f.id }),
      f.c.from('community_font_downloads').insert({ font_id: community.id, user_id: f.id }),
    ])));
    const failures = answers.filter((r) => r.error);
    assert.equal(failures.length, 8);
    assert.ok(failures.every((r) => r.error.code === '23505'));

    // The author cannot set the counters themselves.
    await author.c.from('community_fonts').update({ hearts_count: 1000, downloads_count: 1000 }).eq('id', community.id);
    await fans[0].c.from('community_font_hearts').delete().eq('font_id', community.id).eq('user_id', fans[0].id);
    const { data: row } = await author.c.from('community_fonts').select('hearts_count, downloads_count').eq('id', community.id).single();
    assert.deepEqual(row, { hearts_count: 3, downloads_count: 4 });
    const undone = await fans[1].c.from('community_font_downloads').delete().eq('font_id', community.id);
    assert.ok(undone.error);
  });
});

import { describe, expect, it } from 'vitest';
import {
  createSketchLibrary,
  mergeListing,
  type CloudSketchForCopy,
  type CloudSketchRow,
  type LocalSketchFile,
  type LocalSketchHost,
  type NewCloudSketch,
  type SketchTable,
} from './sketches';

const cloudRow = (id: string, updated_at: string, extra: Partial<CloudSketchRow> = {}): CloudSketchRow => ({
  id,
  title: id,
  width: 100,
  height: 50,
  updated_at,
  size_bytes: 10,
  thumbnail: null,
  canvas_url: null,
  canvas_ut_key: null,
  ...extra,
});

const localFile = (id: string, updated_at: string, extra: Partial<LocalSketchFile> = {}): LocalSketchFile => ({
  id,
  title: id,
  width: 100,
  height: 50,
  updated_at,
  size_bytes: 10,
  thumbnail: null,
  canvas_data: `doc of ${id}`,
  ...extra,
});

/** An in-memory `sketches` table and host store that record what they were asked. */
function stores(options: { cloud?: Array<CloudSketchForCopy & { updated_at?: string }>; local?: LocalSketchFile[]; host?: boolean } = {}) {
  const cloud = [...(options.cloud ?? [])];
  const local = [...(options.local ?? [])];
  const calls: string[] = [];
  let nextId = 1;
  const table: SketchTable = {
    async listForUser() {
      return cloud.map((row) => cloudRow(row.id, row.updated_at ?? '2024-01-01T00:00:00Z', row));
    },
    async canvasData(id) {
      return cloud.find((row) => row.id === id)?.canvas_data ?? null;
    },
    async rename(_user, id, title) {
      calls.push(`rename ${id} ${title}`);
      cloud.find((row) => row.id === id)!.title = title;
    },
    async deleteForUser(_user, ids) {
      calls.push(`table delete ${ids.join(',')}`);
    },
    async rowsForCopy(_user, ids) {
      return cloud.filter((row) => ids.includes(row.id));
    },
    async insert(row: NewCloudSketch) {
      const id = `row-${nextId++}`;
      cloud.push({ id, title: row.title, canvas_data: row.canvas_data, canvas_url: null, width: row.width, height: row.height, size_bytes: row.size_bytes, thumbnail: row.thumbnail });
      return id;
    },
    async update() {},
  };
  const host: LocalSketchHost = {
    available: () => options.host ?? true,
    async list() {
      return local.map(({ canvas_data: _drop, ...summary }) => summary);
    },
    async read(id) {
      const file = local.find((entry) => entry.id === id);
      if (!file) throw new Error('not found');
      return file;
    },
    async write(sketch) {
      local.push(sketch);
      return sketch.id;
    },
    async rename(id, title) {
      calls.push(`host rename ${id} ${title}`);
    },
    async remove(ids) {
      calls.push(`host delete ${ids.join(',')}`);
      return ids.length;
    },
  };
  let uuid = 0;
  const library = createSketchLibrary({
    table,
    host,
    userId: async () => 'user-1',
    now: () => '2025-05-05T00:00:00.000Z',
    uuid: () => `uuid-${++uuid}`,
    log: (message) => calls.push(`log ${message}`),
    fetch: (async (url: string) =>
      url.includes('empty') ? new Response('', { status: 200 }) : new Response(`downloaded ${url}`)) as unknown as typeof fetch,
  });
  return { library, cloud, local, calls };
}

describe('mergeListing', () => {
  it('sorts newest first and keeps a cloud row before a local one at the same time', () => {
    const merged = mergeListing(
      [cloudRow('a', '2024-01-01T10:00:00+00:00'), cloudRow('b', '2024-01-03T00:00:00.000000+00:00')],
      [localFile('local-x', '2024-01-01T10:00:00.000Z'), localFile('local-y', '2024-01-02T00:00:00.000Z')],
    );
    expect(merged.map((entry) => entry.id)).toEqual(['b', 'local-y', 'a', 'local-x']);
    expect(merged.find((entry) => entry.id === 'local-x')).toMatchObject({ local: true, canvas_url: null, canvas_ut_key: null });
  });

  it('leaves out published stills of computer sketches', () => {
    const merged = mergeListing(
      [
        cloudRow('still-1', '2024-01-01', { canvas_url: 'local-still:abc' }),
        cloudRow('still-2', '2024-01-01', { canvas_ut_key: 'local-still:def' }),
        cloudRow('real', '2024-01-01', { canvas_url: 'https://files.example/real' }),
      ],
      [],
    );
    expect(merged.map((entry) => entry.id)).toEqual(['real']);
  });
});

describe('sketch library', () => {
  it('lists only account sketches outside the desktop app, without failing', async () => {
    const { library } = stores({ host: false, cloud: [{ ...cloudRow('a', '2024-01-01'), canvas_data: null }] });
    expect((await library.listLibrarySketches()).map((entry) => entry.id)).toEqual(['a']);
  });

  it('still lists account sketches when the computer list fails', async () => {
    const calls: string[] = [];
    const failing = createSketchLibrary({
      table: { ...({} as SketchTable), listForUser: async () => [cloudRow('a', '2024-01-01')] },
      host: { available: () => true, list: async () => Promise.reject(new Error('disk')) } as unknown as LocalSketchHost,
      userId: async () => 'user-1',
      log: (message) => calls.push(message),
    });
    expect((await failing.listLibrarySketches()).map((entry) => entry.id)).toEqual(['a']);
    expect(calls).toEqual(['Failed to list sketches on this computer']);
  });

  it('opens from canvas_data when the download answers an empty body', async () => {
    const { library } = stores({ cloud: [{ ...cloudRow('a', '2024-01-01'), canvas_url: 'https://files/empty', canvas_data: 'stored doc' }] });
    const [summary] = await library.listLibrarySketches();
    expect(await library.loadSketchCanvasData({ ...summary!, canvas_url: 'https://files/empty' })).toBe('stored doc');
    expect(await library.loadSketchCanvasData({ ...summary!, canvas_url: 'https://files/full' })).toBe('downloaded https://files/full');
  });

  it('splits a mixed delete into one host call and one table call, dropping blanks and repeats', async () => {
    const { library, calls } = stores();
    const result = await library.deleteSketches(['local-a', 'row-1', '', 'local-b', 'local-a']);
    expect(result).toEqual({ deleted: 3 });
    expect(calls).toEqual(['host delete local-a,local-b', 'table delete row-1']);
    expect(await library.deleteSketches(['', ''])).toEqual({ deleted: 0 });
  });

  it('names copies "Copy of …" in both stores, and copies of copies again', async () => {
    const { library, cloud, local } = stores({
      cloud: [{ ...cloudRow('row-a', '2024-01-01'), title: 'Sketch A', canvas_data: 'doc é' }],
      local: [localFile('local-b', '2024-01-01', { title: 'Sketch B' })],
    });
    expect(await library.duplicateSketches(['row-a', 'local-b'])).toEqual({ duplicated: 2 });
    const copy = cloud.find((row) => row.title === 'Copy of Sketch A')!;
    expect(copy).toMatchObject({ canvas_data: 'doc é', size_bytes: 6 });
    expect(local[1]).toMatchObject({ id: 'local-uuid-1', title: 'Copy of Sketch B', canvas_data: 'doc of local-b', updated_at: '2025-05-05T00:00:00.000Z' });

    await library.duplicateSketches([copy.id]);
    expect(cloud.map((row) => row.title)).toContain('Copy of Copy of Sketch A');
  });

  it('reports a duplicate that copied nothing, but not an empty request', async () => {
    const { library } = stores();
    expect(await library.duplicateSketches([])).toEqual({ duplicated: 0 });
    expect(await library.duplicateSketches(['local-missing'])).toEqual({ duplicated: 0, error: 'unknown' });
  });

  it('renames with a trimmed title, empty becoming "Untitled sketch"', async () => {
    const { library, calls } = stores({ cloud: [{ ...cloudRow('row-a', '2024-01-01'), canvas_data: null }] });
    await library.renameSketch('row-a', '  New name  ');
    await library.renameSketch('local-a', '   ');
    expect(calls).toEqual(['rename row-a New name', 'host rename local-a Untitled sketch']);
  });

  it('refuses to save a computer sketch outside the desktop app', async () => {
    const { library } = stores({ host: false });
    const request = { sketchId: null, title: 't', width: 1, height: 1, canvasJson: '{}', thumbnail: '', sizeBytes: 2 };
    await expect(library.saveSketch({ ...request, storage: 'computer' })).rejects.toThrow(
      'Sketches on this computer are only available in the desktop app.',
    );
    await expect(library.saveSketch({ ...request, storage: 'account' })).resolves.toEqual({ id: 'row-1' });
  });
});

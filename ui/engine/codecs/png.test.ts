import { describe, expect, it } from 'vitest';
import { zlibSync } from 'fflate';
import { crc32, encodeFilteredRgba, inflatePng, pngDataUrl, pngDataUrlBytes } from './png';

// Two rows of 2 RGBA pixels, filter type 0, every alpha edge value.
const ROWS = Uint8Array.from([0, 1, 2, 3, 0, 4, 5, 6, 255, 0, 7, 8, 9, 1, 10, 11, 12, 254]);

function chunks(png: Uint8Array): Array<{ type: string; at: number; length: number }> {
  const view = new DataView(png.buffer, png.byteOffset);
  const out = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    out.push({ type: String.fromCharCode(...png.subarray(at + 4, at + 8)), at, length });
    at += 12 + length;
  }
  return out;
}

// Rebuilds a PNG with its IHDR fields or chunks changed, CRCs kept valid.
function rebuild(png: Uint8Array, edit: (type: string, data: Uint8Array) => Uint8Array[]): Uint8Array {
  const parts: Uint8Array[] = [png.subarray(0, 8)];
  for (const c of chunks(png)) {
    for (const data of edit(c.type, png.slice(c.at + 8, c.at + 8 + c.length))) {
      const out = new Uint8Array(12 + data.length);
      const view = new DataView(out.buffer);
      view.setUint32(0, data.length);
      out.set(png.subarray(c.at + 4, c.at + 8), 4);
      out.set(data, 8);
      view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
      parts.push(out);
    }
  }
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  return all;
}

describe('layer PNG framing', () => {
  it('writes a valid RGBA8 PNG whose rows come back unchanged', () => {
    const png = encodeFilteredRgba(ROWS, 2, 2);
    expect(chunks(png).map((c) => c.type)).toEqual(['IHDR', 'IDAT', 'IEND']);
    // The empty IEND's CRC is a constant of the format.
    expect(new DataView(png.buffer).getUint32(png.length - 4)).toBe(0xae426082);
    const back = inflatePng(pngDataUrlBytes(pngDataUrl(png)) as Uint8Array);
    expect(back).toMatchObject({ width: 2, height: 2, colorType: 6, bitDepth: 8 });
    expect(Array.from(back?.rows ?? [])).toEqual(Array.from(ROWS));
  });

  it('joins split IDAT chunks and applies a palette with transparency', () => {
    const rows = Uint8Array.from([0, 0x1f, 0, 0xf1]); // 2 × 2 pixels, 4-bit indices
    const idat = zlibSync(rows);
    const png = rebuild(encodeFilteredRgba(ROWS, 2, 2), (type, data) => {
      if (type === 'IHDR') {
        data.set([4, 3], 8);
        return [data, Uint8Array.from([10, 20, 30, 40, 50, 60]), Uint8Array.from([128])];
      }
      if (type === 'IDAT') return [idat.subarray(0, 3), idat.subarray(3)];
      return [data];
    });
    // The two extra chunks after IHDR were written with IHDR's type: name them.
    const named = png.slice();
    const list = chunks(named);
    named.set([80, 76, 84, 69], (list[1]?.at ?? 0) + 4);
    named.set([116, 82, 78, 83], (list[2]?.at ?? 0) + 4);
    const back = inflatePng(named);
    expect(back?.colorType).toBe(3);
    expect(Array.from(back?.palette.subarray(0, 8) ?? [])).toEqual([10, 20, 30, 128, 40, 50, 60, 255]);
    expect(Array.from(back?.rows ?? [])).toEqual(Array.from(rows));
  });

  it.each([
    ['an interlaced image', (t: string, d: Uint8Array) => (t === 'IHDR' && (d[12] = 1), [d])],
    ['a colour key on RGBA', (t: string, d: Uint8Array) => (t === 'IEND' ? [Uint8Array.of(0, 1), d] : [d])],
    ['an unknown colour type', (t: string, d: Uint8Array) => (t === 'IHDR' && (d[9] = 5), [d])],
    ['a missing IEND', (t: string, d: Uint8Array) => (t === 'IEND' ? [] : [d])],
    ['rows that inflate short', (t: string, d: Uint8Array) => (t === 'IDAT' ? [zlibSync(ROWS.subarray(0, 9))] : [d])],
    ['a huge size', (t: string, d: Uint8Array) => (t === 'IHDR' && d.set([0, 1, 0, 0, 0, 1, 0, 0], 0), [d])],
  ])('leaves %s to the browser', (_name, edit) => {
    let png = rebuild(encodeFilteredRgba(ROWS, 2, 2), edit);
    if (_name === 'a colour key on RGBA') {
      const list = chunks(png);
      png = png.slice();
      png.set([116, 82, 78, 83], (list[2]?.at ?? 0) + 4);
    }
    expect(inflatePng(png)).toBeNull();
  });

  it('never inflates past the size the header declares', () => {
    const big = zlibSync(new Uint8Array(4_000_000));
    const png = rebuild(encodeFilteredRgba(ROWS, 2, 2), (t, d) => (t === 'IDAT' ? [big] : [d]));
    const back = inflatePng(png);
    expect(back?.rows.buffer.byteLength).toBe(18);
  });

  it('reads only base64 PNG data URLs', () => {
    expect(pngDataUrlBytes('data:image/jpeg;base64,AAAA')).toBeNull();
    expect(pngDataUrlBytes('data:image/png,raw')).toBeNull();
    expect(pngDataUrlBytes('data:image/png;base64,%%%')).toBeNull();
    expect(inflatePng(Uint8Array.from([1, 2, 3]))).toBeNull();
  });
});

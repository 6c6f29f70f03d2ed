// Small uncompressed TIFF files written byte by byte, so tests choose exactly the
// layout a decoder meets: sample depth, channels, photometric interpretation, several
// pictures in one file.

export interface TiffPicture {
  width: number;
  height: number;
  bitsPerSample: number;
  samplesPerPixel: number;
  photometric?: number;
  sampleFormat?: number;
  /** One value per sample, row by row. */
  samples: number[];
}

const SHORT = 3;
const LONG = 4;

export function writeTiff(pictures: TiffPicture[]): Uint8Array {
  const chunks: Uint8Array[] = [];
  let size = 8;
  const header = new Uint8Array(8);
  const hv = new DataView(header.buffer);
  header.set([0x49, 0x49]);
  hv.setUint16(2, 42, true);
  chunks.push(header);
  const ifdOffsets: number[] = [];
  const fixups: Array<{ view: DataView; at: number }> = [];
  for (const picture of pictures) {
    const bytesPerSample = picture.bitsPerSample / 8;
    const strip = new Uint8Array(picture.samples.length * bytesPerSample);
    const sv = new DataView(strip.buffer);
    picture.samples.forEach((value, i) => {
      if (bytesPerSample === 1) sv.setUint8(i, value);
      else if (bytesPerSample === 2) sv.setUint16(i * 2, value, true);
      else if (picture.sampleFormat === 3) sv.setFloat32(i * 4, value, true);
      else sv.setUint32(i * 4, value, true);
    });
    const stripOffset = size;
    chunks.push(strip);
    size += strip.length + (strip.length % 2);
    if (strip.length % 2) chunks.push(new Uint8Array(1));
    const bps = new Uint8Array(picture.samplesPerPixel * 2);
    const bv = new DataView(bps.buffer);
    for (let i = 0; i < picture.samplesPerPixel; i++) bv.setUint16(i * 2, picture.bitsPerSample, true);
    const bpsOffset = size;
    chunks.push(bps);
    size += bps.length;
    const tags: Array<[number, number, number, number]> = [
      [256, LONG, 1, picture.width],
      [257, LONG, 1, picture.height],
      [258, SHORT, picture.samplesPerPixel, picture.samplesPerPixel > 2 ? bpsOffset : picture.bitsPerSample],
      [259, SHORT, 1, 1],
      [262, SHORT, 1, picture.photometric ?? (picture.samplesPerPixel >= 3 ? 2 : 1)],
      [273, LONG, 1, stripOffset],
      [277, SHORT, 1, picture.samplesPerPixel],
      [278, LONG, 1, picture.height],
      [279, LONG, 1, strip.length],
    ];
    if (picture.samplesPerPixel === 4 || picture.samplesPerPixel === 2) tags.push([338, SHORT, 1, 2]);
    if (picture.sampleFormat) tags.push([339, SHORT, 1, picture.sampleFormat]);
    tags.sort((a, b) => a[0] - b[0]);
    const ifd = new Uint8Array(2 + tags.length * 12 + 4);
    const iv = new DataView(ifd.buffer);
    iv.setUint16(0, tags.length, true);
    tags.forEach(([tag, type, count, value], i) => {
      const at = 2 + i * 12;
      iv.setUint16(at, tag, true);
      iv.setUint16(at + 2, type, true);
      iv.setUint32(at + 4, count, true);
      if (type === SHORT && count === 1) iv.setUint16(at + 8, value, true);
      else iv.setUint32(at + 8, value, true);
    });
    ifdOffsets.push(size);
    fixups.push({ view: iv, at: ifd.length - 4 });
    chunks.push(ifd);
    size += ifd.length;
  }
  hv.setUint32(4, ifdOffsets[0] ?? 0, true);
  fixups.forEach((f, i) => f.view.setUint32(f.at, ifdOffsets[i + 1] ?? 0, true));
  const out = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

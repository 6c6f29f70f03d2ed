import { describe, expect, it } from 'vitest';
import { checkFontBytes, fontFileError, fontNameFromFile } from './fontFile';
import { installUserFonts, textFontFamily, userFontFamily, type FaceSet } from './fontLookup';

class FakeFace {
  status: FontFaceLoadStatus = 'unloaded';
  constructor(
    public family: string,
    public source: string,
    private fails = false,
  ) {}
  async load() {
    this.status = this.fails ? 'error' : 'loaded';
    if (this.fails) throw new Error('bad font');
    return this as unknown as FontFace;
  }
}

function faceSet(initial: FakeFace[] = []): FaceSet & { faces: FakeFace[] } {
  const faces = [...initial];
  return { faces, add: (f) => faces.push(f as unknown as FakeFace), forEach: (cb) => faces.forEach((f) => cb(f as unknown as FontFace)) };
}

const ID = '1b4e28ba-2fa1-11d2-883f-0016d3cca427';

describe('font lookup', () => {
  it('names the family from the id without hyphens', () => {
    expect(userFontFamily(ID)).toBe('pennymoth-font-1b4e28ba2fa111d2883f0016d3cca427');
  });

  it('finds a face someone else registered at run time, quoted or not', () => {
    const faces = faceSet([new FakeFace(`"${userFontFamily(ID)}"`, 'x')]);
    expect(textFontFamily(ID, faces)).toBe(`"${userFontFamily(ID)}", sans-serif`);
    expect(textFontFamily('other', faces)).toBe('sans-serif');
    expect(textFontFamily(null, faces)).toBe('sans-serif');
  });

  it('installs each font once, only from inline data, and reports the ones that loaded', async () => {
    const faces = faceSet();
    const make = (family: string, source: string) => new FakeFace(family, source, source.includes('BROKEN')) as unknown as FontFace;
    const fonts = [
      { id: 'a', fileUrl: 'data:font/ttf;base64,AAEAAA' },
      { id: 'b', fileUrl: 'https://elsewhere.example/font.ttf' },
      { id: 'c', fileUrl: 'data:font/ttf;base64,BROKEN' },
    ];
    expect(await installUserFonts(fonts, faces, make)).toEqual(['a']);
    expect(faces.faces.map((f) => f.family)).toEqual([userFontFamily('a'), userFontFamily('c')]);
    expect(textFontFamily('c', faces)).toBe('sans-serif');
    await installUserFonts(fonts, faces, make);
    expect(faces.faces).toHaveLength(2);
  });
});

describe('font files', () => {
  it.each([
    ['Display.TTF', 10, null],
    ['a.woff2', 8388608, null],
    ['a.otf', 8388609, 'Font must be 8 MB or smaller.'],
    ['a.svg', 10, 'Font must be a .ttf, .otf, .woff, or .woff2 file.'],
    ['ttf', 10, 'Font must be a .ttf, .otf, .woff, or .woff2 file.'],
  ])('%s of %i bytes', (name, size, want) => expect(fontFileError({ name, size })).toBe(want));

  it('derives a name from the file', () => {
    expect(fontNameFromFile('my-cool_font.woff2')).toBe('my cool font');
    expect(fontNameFromFile('.ttf')).toBe('Custom Font');
  });

  it('refuses what the font parser refuses, whatever the reason', async () => {
    const refusing = () => ({ load: async () => Promise.reject(new Error('OTS parsing error')), status: 'error' }) as unknown as FontFace;
    await expect(checkFontBytes(new ArrayBuffer(4), refusing)).rejects.toThrow('This file is not a font that can be used.');
    const throwing = () => {
      throw new SyntaxError('bad');
    };
    await expect(checkFontBytes(new ArrayBuffer(4), throwing)).rejects.toThrow('This file is not a font that can be used.');
  });
});

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { ICON_PREFIX, ICON_STYLESHEET, iconClassesIn, subsetIconCss, usedIconClasses } from './iconFont.js';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const fullSheet = readFileSync(createRequire(import.meta.url).resolve(ICON_STYLESHEET), 'utf8');

describe('icon font', () => {
  const used = usedIconClasses(uiRoot);
  const bundled = subsetIconCss(fullSheet, used);

  it('draws every icon the screens name with the one bundled style', () => {
    expect(used.size).toBeGreaterThan(10);
    const undrawn = [...used].filter((name) => !name.startsWith(ICON_PREFIX) || !bundled.includes(`.${name}:before{content:`));
    expect(undrawn).toEqual([]);
    // The glyph rules need the style's own face and base rule to show anything.
    expect(bundled).toContain(`[class*=" ${ICON_PREFIX}"]`);
    expect(bundled).toMatch(/@font-face\{[^}]*\.woff2\)/);
  });

  it('is the only icon style the document imports', () => {
    const main = readFileSync(new URL('../app/main.tsx', import.meta.url), 'utf8');
    expect([...main.matchAll(/import '(@flaticon\/[^']+)'/g)].map((m) => m[1])).toEqual([ICON_STYLESHEET]);
  });

  it('keeps only the named glyphs and the woff2 face', () => {
    const sheet =
      '@font-face{font-family:x;src:url(../x.woff2) format("woff2"),url(../x.woff) format("woff"),url(../x.eot#iefix) format("embedded-opentype")}' +
      'i[class*=" fi-rr-"]:before{font-family:x!important}' +
      '.fi-rr-a:before{content:"\\e001"}.fi-rr-ab:before{content:"\\e002"}.fi-rr-b:before,.fi-rr-c:before{content:"\\e003"}.other:before{content:"\\e004"}';
    expect(subsetIconCss(sheet, new Set(['fi-rr-a', 'fi-rr-c']))).toBe(
      '@font-face{font-family:x;src:url(../x.woff2) format("woff2")}' +
        'i[class*=" fi-rr-"]:before{font-family:x!important}' +
        '.fi-rr-a:before{content:"\\e001"}.fi-rr-c:before{content:"\\e003"}',
    );
  });

  it('finds class names in class lists, template strings and props', () => {
    const found = iconClassesIn(['<i className="fi fi-rr-eye-crossed mr-1" />', 'icon={`fi-sr-star`} x="fine-print"', "icon: 'fi-rr-trash',"]);
    expect([...found].sort()).toEqual(['fi-rr-eye-crossed', 'fi-rr-trash', 'fi-sr-star']);
  });
});

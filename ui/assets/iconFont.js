// The icon font ships one style sheet per style with thousands of glyph
// rules; the document uses a few dozen glyphs of one style. The build keeps
// that style only and, of its rules, only the glyphs the screens name.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

/** The one icon style the screens use: regular, rounded. */
export const ICON_STYLESHEET = '@flaticon/flaticon-uicons/css/regular/rounded.css';
export const ICON_PREFIX = 'fi-rr-';

const ICON_CLASS = /\bfi-[a-z]{2,3}-[a-z0-9]+(?:-[a-z0-9]+)*/g;
const SKIPPED_DIRS = new Set(['node_modules', 'dist', 'test-results', 'playwright-report', 'wasm', 'generated']);

/**
 * Every `.tsx` file under `root`, outside generated and installed folders.
 * @param {string} root
 * @returns {string[]}
 */
export function componentFiles(root) {
  /** @type {string[]} */
  const out = [];
  /** @param {string} dir */
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) {
        if (!SKIPPED_DIRS.has(entry.name) && !entry.name.startsWith('.')) walk(join(dir, entry.name));
      } else if (entry.name.endsWith('.tsx')) {
        out.push(join(dir, entry.name));
      }
    }
  };
  walk(root);
  return out.sort();
}

/**
 * The icon class names (`fi-rr-trash`, …) written in the given sources.
 * @param {string[]} sources
 * @returns {Set<string>}
 */
export function iconClassesIn(sources) {
  /** @type {Set<string>} */
  const used = new Set();
  for (const source of sources) for (const match of source.matchAll(ICON_CLASS)) used.add(match[0]);
  return used;
}

/**
 * @param {string} root
 * @returns {Set<string>}
 */
export function usedIconClasses(root) {
  return iconClassesIn(componentFiles(root).map((file) => readFileSync(file, 'utf8')));
}

/**
 * The style sheet cut down to what the document draws: the woff2 face only
 * (every engine the document runs in reads it; woff and eot would only add
 * to the bundle the host embeds), the rule that gives the style's classes
 * the font, and the glyph rules of the classes in `used`.
 * @param {string} css
 * @param {ReadonlySet<string>} used
 * @returns {string}
 */
export function subsetIconCss(css, used) {
  const woff2Only = css.replace(/,\s*url\([^)]*\.(?:woff|eot)(?:#[^)]*)?\)\s*format\("[^"]*"\)/g, '');
  return woff2Only.replace(/([^{}]+)\{([^{}]*)\}/g, (rule, /** @type {string} */ selectorText, /** @type {string} */ body) => {
    const selectors = selectorText.split(',').map((s) => s.trim());
    const glyphs = selectors.map((s) => /^\.([a-z0-9-]+):{1,2}before$/.exec(s)?.[1]);
    // Anything but plain glyph rules (the font face, the style's base rule) stays.
    if (!/^\s*content:/.test(body) || glyphs.some((g) => g === undefined)) return rule;
    const kept = selectors.filter((_, i) => used.has(/** @type {string} */ (glyphs[i])));
    return kept.length > 0 ? `${kept.join(',')}{${body}}` : '';
  });
}

// Rules the account screens share: counts, name comparison and what a
// chosen picture must be before anything is read from it.

export const PHOTO_MAX_BYTES = 1048576;
export const ATTACHMENT_MAX_BYTES = 5242880;
export const FEEDBACK_TITLE_MAX = 200;
export const NOT_AN_IMAGE = 'Please choose an image file.';

/** Below 1000 as is; from 1000 on in thousands with one decimal, a trailing ".0" dropped. */
export function formatCount(count: number): string {
  if (count < 1000) return String(count);
  return `${(count / 1000).toFixed(1).replace(/\.0$/, '')}k`;
}

export function sameDisplayName(a: string, b: string): boolean {
  const key = (name: string) => name.trim().replace(/\s+/g, ' ').toLowerCase();
  return key(a) === key(b);
}

export function photoFileError(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return NOT_AN_IMAGE;
  if (file.size > PHOTO_MAX_BYTES) return 'Image must be 1 MB or smaller.';
  return null;
}

export function attachmentFileError(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith('image/')) return NOT_AN_IMAGE;
  if (file.size > ATTACHMENT_MAX_BYTES) return 'Image must be 5 MB or smaller.';
  return null;
}

/** Up to two initials from a name, else from the e-mail. */
export function initialsOf(name: string | null | undefined, email: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length >= 2) return (words[0]![0]! + words[1]![0]!).toUpperCase();
  if (words.length === 1) return words[0]!.slice(0, 2).toUpperCase();
  return (email ?? '?').slice(0, 1).toUpperCase();
}

// PKCE pieces of the Google sign-in: the verifier, its challenge and the
// backend's authorization address.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

/** Unpadded base64url. */
export function base64url(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const a = bytes[i]!;
    const b = bytes[i + 1];
    const c = bytes[i + 2];
    out += ALPHABET[a >> 2]!;
    out += ALPHABET[((a & 3) << 4) | ((b ?? 0) >> 4)]!;
    if (b === undefined) break;
    out += ALPHABET[((b & 15) << 2) | ((c ?? 0) >> 6)]!;
    if (c === undefined) break;
    out += ALPHABET[c & 63]!;
  }
  return out;
}

export type RandomBytes = (count: number) => Uint8Array;
export type Sha256 = ((data: Uint8Array) => Promise<ArrayBuffer>) | null;

export const cryptoRandomBytes: RandomBytes = (count) => crypto.getRandomValues(new Uint8Array(count));

export const subtleSha256: Sha256 =
  typeof crypto !== 'undefined' && crypto.subtle
    ? (data) => crypto.subtle.digest('SHA-256', data as Uint8Array<ArrayBuffer>)
    : null;

export function createVerifier(random: RandomBytes = cryptoRandomBytes): string {
  return base64url(random(32));
}

export interface Challenge {
  challenge: string;
  method: 's256' | 'plain';
}

/** Pages without a digest facility (plain http origins) fall back to "plain". */
export async function createChallenge(verifier: string, sha256: Sha256 = subtleSha256): Promise<Challenge> {
  if (!sha256) return { challenge: verifier, method: 'plain' };
  const digest = await sha256(new TextEncoder().encode(verifier));
  return { challenge: base64url(new Uint8Array(digest)), method: 's256' };
}

export const REDIRECT_ADDRESS = 'http://127.0.0.1:19847/callback';

export function authorizationUrl(backendUrl: string, { challenge, method }: Challenge): string {
  const params = new URLSearchParams();
  params.append('provider', 'google');
  params.append('redirect_to', REDIRECT_ADDRESS);
  params.append('code_challenge', challenge);
  params.append('code_challenge_method', method);
  return `${backendUrl.replace(/\/$/, '')}/auth/v1/authorize?${params.toString()}`;
}

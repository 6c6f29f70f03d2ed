import { describe, expect, it } from 'vitest';
import { authorizationUrl, base64url, createChallenge, createVerifier, subtleSha256 } from './pkce';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('base64url', () => {
  it.each([
    ['', ''],
    ['f', 'Zg'],
    ['fo', 'Zm8'],
    ['foo', 'Zm9v'],
    ['foob', 'Zm9vYg'],
    ['fooba', 'Zm9vYmE'],
    ['foobar', 'Zm9vYmFy'],
  ])('encodes %j as %j without padding', (input, expected) => {
    expect(base64url(bytes(input))).toBe(expected);
  });

  it('uses - and _ where base64 has + and /', () => {
    expect(base64url(new Uint8Array([0xfb, 0xff, 0xbf]))).toBe('-_-_');
  });
});

describe('verifier and challenge', () => {
  it('makes a 43-character verifier from 32 random bytes', () => {
    const verifier = createVerifier();
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(createVerifier()).not.toBe(verifier);
  });

  it('hashes the verifier with SHA-256 (the RFC 7636 example)', async () => {
    const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
    await expect(createChallenge(verifier, subtleSha256)).resolves.toEqual({
      challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
      method: 's256',
    });
  });

  it('falls back to the plain method without a digest', async () => {
    await expect(createChallenge('abc', null)).resolves.toEqual({ challenge: 'abc', method: 'plain' });
  });
});

describe('authorizationUrl', () => {
  it('lists provider, redirect_to, code_challenge, code_challenge_method in order, form-encoded', () => {
    const address = authorizationUrl('https://backend.example/', { challenge: 'a+b/c', method: 's256' });
    expect(address).toBe(
      'https://backend.example/auth/v1/authorize?provider=google' +
        '&redirect_to=http%3A%2F%2F127.0.0.1%3A19847%2Fcallback&code_challenge=a%2Bb%2Fc&code_challenge_method=s256',
    );
  });
});

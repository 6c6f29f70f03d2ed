// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { findOfferedUpdate, installUpdate, isMarkedLater, markLater, NO_LONGER_AVAILABLE, type UpdateRecord, type Updater } from './updateService';

beforeEach(() => localStorage.clear());

// A feed whose offer the test moves on, like a real one between checks.
function feed(offers: Array<UpdateRecord | null | Error>) {
  const calls: string[] = [];
  const updater: Updater = {
    check: vi.fn(async (): Promise<UpdateRecord | null> => {
      calls.push('check');
      const next = offers.length > 1 ? offers.shift() : offers[0];
      if (next instanceof Error) throw next;
      return next ?? null;
    }),
    downloadAndInstall: vi.fn(async (update: UpdateRecord) => {
      calls.push(`install ${update.version}`);
    }),
    restart: vi.fn(async () => {
      calls.push('restart');
    }),
  };
  return { updater, calls };
}

describe('the update offered at start', () => {
  it('offers a newer version until "Later", and the next version again', async () => {
    const { updater } = feed([{ version: '0.1.6' }]);
    expect((await findOfferedUpdate(updater, true))?.version).toBe('0.1.6');

    markLater('0.1.6');
    expect(localStorage.getItem('pennymoth-update-later:0.1.6')).toBe('1');
    // A restart while the feed still offers 0.1.6 shows nothing...
    expect(await findOfferedUpdate(updater, true)).toBeNull();
    // ...and 0.1.7 has a mark of its own.
    const { updater: moved } = feed([{ version: '0.1.7' }]);
    expect((await findOfferedUpdate(moved, true))?.version).toBe('0.1.7');
    expect(isMarkedLater('0.1.7')).toBe(false);
  });

  it.each([
    ['the newest is installed', null],
    ['the feed cannot be reached', new Error('Could not reach the update server')],
    ['the record has no version', { version: '' }],
  ])('offers nothing when %s', async (_, offer) => {
    const { updater } = feed([offer as UpdateRecord | null | Error]);
    expect(await findOfferedUpdate(updater, true)).toBeNull();
  });

  it('never asks outside the desktop app', async () => {
    const { updater } = feed([{ version: '0.1.6' }]);
    expect(await findOfferedUpdate(updater, false)).toBeNull();
    expect(updater.check).not.toHaveBeenCalled();
  });
});

describe('installing', () => {
  it('checks again, installs what that finds, then restarts', async () => {
    const { updater, calls } = feed([{ version: '0.1.6' }, { version: '0.1.7' }]);
    await findOfferedUpdate(updater, true);
    await installUpdate(updater);
    expect(calls).toEqual(['check', 'check', 'install 0.1.7', 'restart']);
  });

  it('fails with the fixed text when the second check finds nothing', async () => {
    const { updater, calls } = feed([null]);
    await expect(installUpdate(updater)).rejects.toThrow(NO_LONGER_AVAILABLE);
    expect(calls).toEqual(['check']);
  });

  it("passes the updater's own message through and does not restart", async () => {
    const { updater, calls } = feed([{ version: '0.1.6' }]);
    vi.mocked(updater.downloadAndInstall).mockRejectedValue(
      new Error("The update's signature does not match the downloaded file."),
    );
    await expect(installUpdate(updater)).rejects.toThrow("The update's signature does not match the downloaded file.");
    expect(calls).not.toContain('restart');
  });
});

import { invoke, isDesktopHost } from '../../services/bridge';
import { PrefKey, readPreference, writePreference } from '../../services/preferences';

/** What the host's updater check finds; the banner only uses `version`. */
export interface UpdateRecord {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

/** The host's updater and the process restart. */
export interface Updater {
  check(): Promise<UpdateRecord | null>;
  downloadAndInstall(update: UpdateRecord): Promise<void>;
  restart(): Promise<void>;
}

export const NO_LONGER_AVAILABLE = 'That update is no longer available.';

export const hostUpdater: Updater = {
  check: () => invoke<UpdateRecord | null>('updater_check'),
  downloadAndInstall: (update) => invoke<null>('updater_download_and_install', { version: update.version }).then(() => undefined),
  restart: () => invoke<null>('process_restart').then(() => undefined),
};

export function isMarkedLater(version: string): boolean {
  return readPreference(PrefKey.updateLater(version)) === '1';
}

export function markLater(version: string): void {
  writePreference(PrefKey.updateLater(version), '1');
}

/**
 * The update to offer at start, if any. Only inside the desktop host; a
 * failing check (offline, feed unreachable, bad manifest) offers nothing and
 * says nothing.
 */
export async function findOfferedUpdate(updater: Updater = hostUpdater, desktop: boolean = isDesktopHost()): Promise<UpdateRecord | null> {
  if (!desktop) return null;
  let update: UpdateRecord | null;
  try {
    update = await updater.check();
  } catch {
    return null;
  }
  if (!update || typeof update.version !== 'string' || update.version === '') return null;
  return isMarkedLater(update.version) ? null : update;
}

/**
 * Checks again (the feed may have moved on since start), installs what that
 * finds and restarts into it. Throws with the text the banner shows.
 */
export async function installUpdate(updater: Updater = hostUpdater): Promise<void> {
  const update = await updater.check();
  if (!update) throw new Error(NO_LONGER_AVAILABLE);
  await updater.downloadAndInstall(update);
  await updater.restart();
}

export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

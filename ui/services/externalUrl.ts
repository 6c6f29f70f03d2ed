import { invoke } from './bridge';

/**
 * Opens an address in the user's default browser through the host; in a
 * plain browser, or when the host cannot, in a new tab instead.
 */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await invoke('open_url', { url });
  } catch {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

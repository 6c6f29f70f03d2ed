import { errorOf } from './parts';
import type { RunBusy } from './useBusy';

interface Counted {
  id: string;
  hearted: boolean;
  heartsCount: number;
  downloadsCount: number;
}

/**
 * Liking and adding a community item, alike in every hub: the card shows the operation
 * while it runs and takes the server's counts after it. A first add counts a download; adding
 * again (another window was quicker) does not.
 */
export function communityActions<T extends Counted>({
  run,
  save,
  recordDownload,
  toggleHeart,
  onChanged,
  notify,
  reload,
}: {
  run: RunBusy;
  /** Saves a copy into the user's library. */
  save: (item: T) => Promise<{ alreadySaved?: boolean } | { error: string } | null>;
  recordDownload: (id: string) => Promise<{ downloadsCount: number } | { error: string }>;
  toggleHeart: (id: string) => Promise<{ hearted: boolean; heartsCount: number; error?: string }>;
  onChanged: (item: T) => void;
  /** Tells other screens the user's library changed. */
  notify: () => void;
  reload: () => Promise<void>;
}) {
  const add = (item: T) =>
    run(item.id, 'add', async () => {
      const result = await save(item);
      if (!result || errorOf(result)) return;
      if (!('alreadySaved' in result && result.alreadySaved)) {
        const download = await recordDownload(item.id);
        if ('downloadsCount' in download) onChanged({ ...item, downloadsCount: download.downloadsCount });
      }
      notify();
      await reload();
    });

  const like = (item: T) =>
    run(item.id, 'like', async () => {
      const result = await toggleHeart(item.id);
      if (!result.error) onChanged({ ...item, hearted: result.hearted, heartsCount: result.heartsCount });
    });

  return { add, like };
}

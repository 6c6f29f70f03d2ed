import { useEffect, useState } from 'react';

export const PAGE_SIZE = 40;

/**
 * How many items of a long list to show: one page at first and one more whenever the
 * marker at the end comes within 400 px of the visible area. Starts over when `resetKey`
 * changes (another sort, another tab). `marker` is the end marker's ref callback.
 */
export function useRevealed(total: number, resetKey: unknown) {
  const [shown, setShown] = useState(PAGE_SIZE);
  const [node, marker] = useState<HTMLDivElement | null>(null);
  const [lastKey, setLastKey] = useState(resetKey);
  if (lastKey !== resetKey) {
    setLastKey(resetKey);
    setShown(PAGE_SIZE);
  }

  useEffect(() => {
    if (!node || shown >= total) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => Math.min(total, n + PAGE_SIZE));
      },
      { rootMargin: '400px' },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [node, shown, total]);

  return { shown: Math.min(shown, total), marker };
}

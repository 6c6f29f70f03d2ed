import { useEffect, useRef, useState } from 'react';
import type { Profile } from '../services/profile';

interface AccountMenuProps {
  profile: Profile | null;
  onSignOut: () => void;
  onComingSoon: (title: string) => void;
}

export function AccountMenu({ profile, onSignOut, onComingSoon }: AccountMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const name = profile?.displayName || profile?.email || 'Account';

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', close);
    return () => window.removeEventListener('mousedown', close);
  }, [open]);

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label="Account menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex size-9 items-center justify-center overflow-hidden rounded-full bg-neutral-200 text-sm font-semibold"
      >
        {profile?.avatarUrl ? (
          <img src={profile.avatarUrl} alt="" className="size-full object-cover" />
        ) : (
          name.slice(0, 1).toUpperCase()
        )}
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-50 mt-2 w-56 rounded-xl border border-neutral-200 bg-white p-1 shadow-lg">
          <p className="truncate px-3 py-2 text-xs text-neutral-500">{profile?.email ?? ''}</p>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              onComingSoon('Settings');
            }}
            className="w-full rounded-lg px-3 py-2 text-left text-sm hover:bg-neutral-100"
          >
            Settings
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              onSignOut();
            }}
            className="w-full rounded-lg px-3 py-2 text-left text-sm hover:bg-neutral-100"
          >
            Sign out
          </button>
        </div>
      )}
    </div>
  );
}

import { Menu, MenuContent, MenuItem, MenuTrigger } from '../components/Menu';
import type { Profile } from '../services/profile';

interface AccountMenuProps {
  profile: Profile | null;
  onSignOut: () => void;
  onComingSoon: (title: string) => void;
}

export function AccountMenu({ profile, onSignOut, onComingSoon }: AccountMenuProps) {
  const name = profile?.displayName || profile?.email || 'Account';

  return (
    <Menu>
      <MenuTrigger
        aria-label="Account menu"
        className="flex size-9 items-center justify-center overflow-hidden rounded-full bg-neutral-200 text-sm font-semibold"
      >
        {profile?.avatarUrl ? <img src={profile.avatarUrl} alt="" className="size-full object-cover" /> : name.slice(0, 1).toUpperCase()}
      </MenuTrigger>
      <MenuContent align="end" className="w-56 p-1">
        <p className="truncate px-3 py-2 text-xs text-neutral-600">{profile?.email ?? ''}</p>
        <MenuItem className="rounded-lg px-3 py-2" onSelect={() => onComingSoon('Settings')}>
          Settings
        </MenuItem>
        <MenuItem className="rounded-lg px-3 py-2" onSelect={onSignOut}>
          Sign out
        </MenuItem>
      </MenuContent>
    </Menu>
  );
}

import { useState } from 'react';
import { Menu, MenuContent, MenuItem, MenuSeparator, MenuTrigger } from '../components/Menu';
import { accountApi } from '../services/backend';
import { removePreference } from '../services/preferences';
import { loadCommunityTotals, type CommunityTotals, type Profile } from '../services/profile';
import { initialsOf } from '../settings/accountRules';
import { CommunityTotalsBadge } from '../settings/CommunityTotalsBadge';
import { SettingsDialog } from '../settings/SettingsDialog';
import { SupportDialog, type SupportKind } from '../settings/SupportDialog';

interface AccountMenuProps {
  profile: Profile | null;
  totals?: CommunityTotals | null;
  onSignOut: () => void | Promise<void>;
  /** The library reloads its listing, profile and totals. */
  onProfileChanged?: () => void;
}

type Open = 'settings' | SupportKind | null;

export function AccountMenu({ profile, totals, onSignOut, onProfileChanged }: AccountMenuProps) {
  const [open, setOpen] = useState<Open>(null);
  const [signingOut, setSigningOut] = useState(false);
  const name = profile?.displayName?.trim() ?? '';
  const email = profile?.email ?? '';

  const signOut = async () => {
    setSigningOut(true);
    removePreference('pennymoth:created-brushes');
    try {
      await onSignOut();
    } finally {
      setSigningOut(false);
    }
  };

  return (
    <>
      <Menu>
        <MenuTrigger aria-label="User menu" className="flex size-8 items-center justify-center overflow-hidden rounded-full bg-neutral-900 text-xs font-semibold text-white">
          {profile?.avatarUrl ? <img src={profile.avatarUrl} alt="" className="size-full object-cover" /> : initialsOf(name, email)}
        </MenuTrigger>
        <MenuContent align="end" className="w-56 p-1">
          <div className="px-3 py-2">
            {name && (
              <p className="flex items-center justify-between gap-2 text-sm font-semibold">
                <span className="truncate">{name}</span>
                {totals && <CommunityTotalsBadge hearts={totals.hearts} downloads={totals.downloads} />}
              </p>
            )}
            <p className="truncate text-xs text-neutral-600">{email}</p>
          </div>
          <MenuItem className="rounded-lg px-3 py-2" onSelect={() => setOpen('settings')}>
            <i className="fi fi-rr-settings" aria-hidden /> Settings
          </MenuItem>
          <MenuItem className="rounded-lg px-3 py-2" onSelect={() => setOpen('bug')}>
            <i className="fi fi-rr-bug" aria-hidden /> Report a bug
          </MenuItem>
          <MenuItem className="rounded-lg px-3 py-2" onSelect={() => setOpen('feedback')}>
            <i className="fi fi-rr-comment-alt" aria-hidden /> Give feedback
          </MenuItem>
          <MenuSeparator />
          <MenuItem
            className="rounded-lg px-3 py-2"
            disabled={signingOut}
            onSelect={(event) => {
              // The menu stays with its busy text until the session is gone.
              event.preventDefault();
              void signOut();
            }}
          >
            <i className="fi fi-rr-exit" aria-hidden /> {signingOut ? 'Signing out…' : 'Sign out'}
          </MenuItem>
        </MenuContent>
      </Menu>
      {open === 'settings' && (
        <SettingsDialog
          displayName={name}
          avatarUrl={profile?.avatarUrl ?? null}
          email={email}
          account={accountApi}
          loadTotals={loadCommunityTotals}
          signOut={async () => onSignOut()}
          onClose={() => {
            setOpen(null);
            onProfileChanged?.();
          }}
        />
      )}
      {(open === 'bug' || open === 'feedback') && <SupportDialog kind={open} email={email} account={accountApi} onClose={() => setOpen(null)} />}
    </>
  );
}

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Dialog } from '../components/Dialog';
import { Slider } from '../components/Slider';
import type { AccountApi } from '../services/account';
import {
  GRID_SIZE,
  readAutosaveDefault,
  readGridSize,
  readLibraryCols,
  readShowGrid,
  writeAutosaveDefault,
  writeGridSize,
  writeLibraryCols,
  writeShowGrid,
} from '../services/preferences';
import type { CommunityTotals } from '../services/profile';
import { chooseTheme, readTheme, type Theme } from '../services/theme';
import { initialsOf, photoFileError, sameDisplayName } from './accountRules';
import { CommunityTotalsBadge } from './CommunityTotalsBadge';
import { reencodePhoto } from './photo';

export type SettingsSection = 'profile' | 'preferences' | 'danger';

export interface SettingsDialogProps {
  displayName: string;
  avatarUrl: string | null;
  email: string;
  account: AccountApi;
  loadTotals: () => Promise<CommunityTotals>;
  signOut: () => Promise<void>;
  onClose: () => void;
  initialSection?: SettingsSection;
}

const SECTIONS: ReadonlyArray<{ id: SettingsSection; label: string; icon: string }> = [
  { id: 'profile', label: 'Profile', icon: 'fi-rr-user' },
  { id: 'preferences', label: 'Preferences', icon: 'fi-rr-settings-sliders' },
  { id: 'danger', label: 'Danger zone', icon: 'fi-rr-triangle-warning' },
];

const button = 'rounded-lg px-3 py-1.5 text-sm disabled:opacity-60';
const primary = `${button} bg-neutral-900 text-white`;

export function SettingsDialog(props: SettingsDialogProps) {
  const [section, setSection] = useState<SettingsSection>(props.initialSection ?? 'profile');
  return (
    <Dialog label="Settings" onDismiss={props.onClose} className="h-[min(640px,90vh)] max-w-[42rem] p-0">
      <div className="flex h-full flex-col sm:flex-row">
        <nav aria-label="Settings sections" className="flex shrink-0 gap-1 border-neutral-200 p-3 sm:w-48 sm:flex-col sm:border-r">
          <h2 className="px-2 py-1 text-base font-semibold sm:mb-2">Settings</h2>
          {SECTIONS.map(({ id, label, icon }) => (
            <button
              key={id}
              type="button"
              aria-current={section === id ? 'page' : undefined}
              onClick={() => setSection(id)}
              className={`flex items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${id === 'danger' ? 'text-red-700 sm:mt-auto' : ''} ${section === id ? 'bg-neutral-100 font-medium' : 'hover:bg-neutral-50'}`}
            >
              <i className={`fi ${icon}`} aria-hidden />
              {label}
            </button>
          ))}
        </nav>
        <div className="relative min-h-0 flex-1 overflow-auto p-6">
          <button type="button" aria-label="Close" title="Close" onClick={props.onClose} className="absolute top-3 right-3 grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
            <i className="fi fi-rr-cross-small" />
          </button>
          {section === 'profile' && <ProfileSection {...props} />}
          {section === 'preferences' && <PreferencesSection />}
          {section === 'danger' && <DangerZone account={props.account} signOut={props.signOut} />}
        </div>
      </div>
    </Dialog>
  );
}

function Field({ label, hint, children, id }: { label: ReactNode; hint?: string; children: ReactNode; id?: string }) {
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="flex items-center gap-2 text-sm font-medium">
        {label}
      </label>
      {children}
      {hint && <p className="text-xs text-neutral-600">{hint}</p>}
    </div>
  );
}

function ProfileSection({ displayName, avatarUrl, email, account, loadTotals }: SettingsDialogProps) {
  const [totals, setTotals] = useState<CommunityTotals | null>(null);
  const [photo, setPhoto] = useState(avatarUrl);
  const [photoBusy, setPhotoBusy] = useState(false);
  const [photoError, setPhotoError] = useState<string | null>(null);
  const [name, setName] = useState(displayName);
  const [nameState, setNameState] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [nameError, setNameError] = useState<string | null>(null);
  const savedName = useRef(displayName);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    loadTotals().then(
      (t) => live && setTotals(t),
      () => undefined,
    );
    return () => {
      live = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
  }, [loadTotals]);

  const choosePhoto = async (file: File | undefined) => {
    if (chooser.current) chooser.current.value = '';
    if (!file) return;
    setPhotoError(null);
    const refused = photoFileError(file);
    if (refused) {
      setPhotoError(refused);
      return;
    }
    setPhotoBusy(true);
    try {
      let dataUrl: string;
      try {
        dataUrl = await reencodePhoto(file);
      } catch (error) {
        setPhotoError(error instanceof Error && error.message ? error.message : 'Could not read image.');
        return;
      }
      const answer = await account.updateAvatar(dataUrl, `desktop-${crypto.randomUUID()}`);
      if ('error' in answer && typeof answer.error === 'string') setPhotoError(answer.error);
      else setPhoto(dataUrl);
    } catch (error) {
      setPhotoError(error instanceof Error && error.message ? error.message : 'Could not upload photo.');
    } finally {
      setPhotoBusy(false);
    }
  };

  const removePhoto = async () => {
    setPhotoError(null);
    setPhotoBusy(true);
    const answer = await account.removeAvatar();
    if ('error' in answer && typeof answer.error === 'string') setPhotoError(answer.error);
    else setPhoto(null);
    setPhotoBusy(false);
  };

  const saved = () => {
    setNameState('saved');
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setNameState('idle'), 2000);
  };

  const saveName = async () => {
    const trimmed = name.trim();
    setNameError(null);
    if (sameDisplayName(trimmed, savedName.current)) {
      saved();
      return;
    }
    setNameState('saving');
    const answer = await account.updateDisplayName(trimmed);
    if ('error' in answer && typeof answer.error === 'string') {
      setNameError(answer.error);
      setNameState('idle');
      return;
    }
    savedName.current = trimmed;
    saved();
  };

  return (
    <section aria-labelledby="settings-profile" className="space-y-5">
      <h3 id="settings-profile" className="text-lg font-semibold">
        Profile
      </h3>
      <div className="space-y-2">
        <p className="text-sm font-medium">Profile picture</p>
        <div className="flex items-center gap-3">
          <span className="grid size-16 place-items-center overflow-hidden rounded-full bg-neutral-900 text-lg font-semibold text-white">
            {photo ? <img src={photo} alt="Profile picture" className="size-full object-cover" /> : initialsOf(displayName, email)}
          </span>
          <input ref={chooser} type="file" accept="image/*" className="hidden" aria-label="Photo file" onChange={(e) => void choosePhoto(e.target.files?.[0])} />
          <button type="button" disabled={photoBusy} onClick={() => chooser.current?.click()} className={`${button} border border-neutral-300`}>
            {photoBusy ? 'Uploading…' : photo ? 'Change photo' : 'Upload photo'}
          </button>
          {photo && (
            <button type="button" disabled={photoBusy} onClick={() => void removePhoto()} className={`${button} text-red-700`}>
              Remove photo
            </button>
          )}
        </div>
        {photoError && (
          <p role="alert" className="text-sm text-red-700">
            {photoError}
          </p>
        )}
        <p className="text-xs text-neutral-600">JPG, PNG, or WebP. Max 1 MB.</p>
      </div>
      <Field
        id="settings-name"
        label={
          <>
            Display name {totals && <CommunityTotalsBadge hearts={totals.hearts} downloads={totals.downloads} />}
          </>
        }
        hint="Display names must be unique."
      >
        <input id="settings-name" value={name} placeholder="Your name" onChange={(e) => setName(e.target.value)} className="w-full rounded-lg border border-neutral-300 px-3 py-2 text-sm" />
      </Field>
      <Field id="settings-email" label="Email" hint="Email cannot be changed.">
        <input id="settings-email" value={email} readOnly className="w-full rounded-lg border border-neutral-200 bg-neutral-50 px-3 py-2 text-sm text-neutral-600" />
      </Field>
      {nameError && (
        <p role="alert" className="text-sm text-red-700">
          {nameError}
        </p>
      )}
      <button type="button" disabled={nameState === 'saving'} onClick={() => void saveName()} className={primary}>
        {nameState === 'saving' ? 'Saving…' : nameState === 'saved' ? 'Saved!' : 'Save changes'}
      </button>
    </section>
  );
}

function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} onClick={() => onChange(!on)} className={`relative h-5 w-9 shrink-0 rounded-full ${on ? 'bg-neutral-900' : 'bg-neutral-300'}`}>
      <span className={`absolute top-0.5 size-4 rounded-full bg-white transition-all ${on ? 'left-4.5' : 'left-0.5'}`} />
    </button>
  );
}

function PreferenceRow({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div>
        <p className="text-sm font-medium">{title}</p>
        <p className="text-xs text-neutral-600">{text}</p>
      </div>
      {children}
    </div>
  );
}

/** A preference that is on or off: the switch is named by the row's title. */
function SwitchRow({ title, text, on, onChange }: { title: string; text: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <PreferenceRow title={title} text={text}>
      <Switch label={title} on={on} onChange={onChange} />
    </PreferenceRow>
  );
}

function Choices<T extends string | number>({ label, options, value, onChoose }: { label: string; options: ReadonlyArray<{ value: T; text: string }>; value: T; onChoose: (v: T) => void }) {
  return (
    <div role="group" aria-label={label} className="flex shrink-0 gap-1">
      {options.map((o) => (
        <button key={o.text} type="button" aria-pressed={o.value === value} onClick={() => onChoose(o.value)} className={`rounded-lg px-2.5 py-1 text-sm ${o.value === value ? 'bg-neutral-900 text-white' : 'border border-neutral-300'}`}>
          {o.text}
        </button>
      ))}
    </div>
  );
}

function PreferencesSection() {
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [autosave, setAutosave] = useState(readAutosaveDefault);
  const [grid, setGrid] = useState(readShowGrid);
  const [gridSize, setGridSize] = useState(readGridSize);
  const [cols, setCols] = useState(readLibraryCols);
  return (
    <section aria-labelledby="settings-preferences" className="space-y-5">
      <h3 id="settings-preferences" className="text-lg font-semibold">
        Preferences
      </h3>
      <PreferenceRow title="Appearance" text="Use a light or dark interface, or match your system setting.">
        <Choices
          label="Appearance"
          options={[
            { value: 'light', text: 'Light' },
            { value: 'dark', text: 'Dark' },
            { value: 'system', text: 'System' },
          ]}
          value={theme}
          onChoose={(t: Theme) => {
            chooseTheme(t);
            setTheme(t);
          }}
        />
      </PreferenceRow>
      <SwitchRow
        title="Auto-save by default"
        text="New sketches will have auto-save enabled automatically."
        on={autosave}
        onChange={(on) => {
          writeAutosaveDefault(on);
          setAutosave(on);
        }}
      />
      <SwitchRow
        title="Show canvas grid"
        text="Display a subtle grid on the canvas when sketching."
        on={grid}
        onChange={(on) => {
          writeShowGrid(on);
          setGrid(on);
        }}
      />
      <div className="space-y-2">
        <PreferenceRow title="Grid spacing" text="Approximate square size. The grid always fits the canvas so squares are not cut off at the edges.">
          <span className="text-sm tabular-nums">{gridSize}px</span>
        </PreferenceRow>
        <Slider
          label="Grid spacing"
          min={GRID_SIZE.min}
          max={GRID_SIZE.max}
          step={2}
          value={gridSize}
          onValue={(size) => {
            writeGridSize(size);
            setGridSize(readGridSize());
          }}
        />
      </div>
      <PreferenceRow title="Sketches per row" text="How many sketches appear in each row on the library page.">
        <Choices
          label="Sketches per row"
          options={[2, 3, 4, 5, 6].map((n) => ({ value: n, text: String(n) }))}
          value={cols}
          onChoose={(n: number) => {
            writeLibraryCols(n);
            setCols(readLibraryCols());
          }}
        />
      </PreferenceRow>
    </section>
  );
}

function DangerZone({ account, signOut }: { account: AccountApi; signOut: () => Promise<void> }) {
  const [confirming, setConfirming] = useState(false);
  const [word, setWord] = useState('');
  const [deleting, setDeleting] = useState(false);
  const remove = async () => {
    setDeleting(true);
    try {
      await account.deleteAccount();
    } finally {
      // Whatever the service answered: the session of a deleted account is worthless.
      await signOut().catch(() => undefined);
    }
  };
  return (
    <section aria-labelledby="settings-danger" className="space-y-4">
      <h3 id="settings-danger" className="text-lg font-semibold text-red-700">
        Danger zone
      </h3>
      <div className="space-y-3 rounded-xl border border-red-300 bg-red-50 p-4">
        <p className="text-sm font-semibold text-red-800">Delete account</p>
        <p className="text-sm text-red-800">Permanently delete your account and all sketches. This cannot be undone.</p>
        {!confirming ? (
          <button type="button" onClick={() => setConfirming(true)} className={`${button} bg-red-700 text-white`}>
            Delete my account
          </button>
        ) : (
          <div className="space-y-2">
            <label htmlFor="delete-confirm" className="block text-sm text-red-800">
              Type DELETE to confirm:
            </label>
            <input id="delete-confirm" value={word} placeholder="DELETE" onChange={(e) => setWord(e.target.value)} className="w-full rounded-lg border border-red-300 px-3 py-2 text-sm" />
            <div className="flex gap-2">
              <button type="button" disabled={word !== 'DELETE' || deleting} onClick={() => void remove()} className={`${button} bg-red-700 text-white`}>
                {deleting ? 'Deleting…' : 'Confirm delete'}
              </button>
              <button
                type="button"
                disabled={deleting}
                onClick={() => {
                  setConfirming(false);
                  setWord('');
                }}
                className={`${button} border border-neutral-300 bg-white`}
              >
                Cancel
              </button>
            </div>
          </div>
        )}
      </div>
    </section>
  );
}


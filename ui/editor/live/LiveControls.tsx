// The header's live-session controls and the invite dialog.
import { useState } from 'react';
import { Dialog } from '../../components/Dialog';
import { Menu, MenuContent, MenuItem, MenuTrigger } from '../../components/Menu';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/Popover';
import type { LiveParticipant } from '../../live/people';
import { friendInSessionName, isActiveState, type LiveSessionController, type LiveState } from './liveSessionController';

function Beta() {
  return <span className="ml-1 rounded bg-violet-100 px-1 text-[10px] font-semibold uppercase text-violet-700">beta</span>;
}

function Spinner() {
  return <i aria-hidden="true" className="fi fi-rr-spinner inline-block animate-spin" />;
}

function Avatar({ person, size = 'size-7' }: { person: LiveParticipant; size?: string }) {
  const tip = person.isYou ? 'You' : person.displayName;
  if (person.avatarUrl) return <img src={person.avatarUrl} alt="" title={tip} className={`${size} rounded-full object-cover ring-2 ring-white`} />;
  return (
    <span title={tip} className={`${size} grid place-items-center rounded-full text-[11px] font-semibold text-white ring-2 ring-white`} style={{ backgroundColor: person.color }}>
      {person.initials}
    </span>
  );
}

interface Props {
  controller: LiveSessionController;
  state: LiveState;
}

/** The start button, or while a session runs, its menu, the faces in it and "Invite". */
export function LiveHeaderControls({ controller, state }: Props) {
  const host = !!state.session?.isHost;
  if (!isActiveState(state)) {
    return (
      <button
        type="button"
        title="Start a live sketch session (beta)"
        disabled={state.isStarting}
        onClick={() => void controller.beginLiveSketch()}
        className="flex items-center gap-1 rounded-lg px-2 py-1.5 text-sm hover:bg-neutral-100"
      >
        <i aria-hidden="true" className="fi fi-rr-users" />
        {state.isStarting ? 'Starting…' : 'Live sketch'}
        <Beta />
      </button>
    );
  }
  return (
    <div className="flex items-center gap-1">
      <Menu>
        <MenuTrigger aria-label="Live session options" className="flex items-center gap-1 rounded-lg px-2 py-1.5 text-sm text-violet-700 hover:bg-neutral-100">
          {state.isEndingSession ? <Spinner /> : <span aria-hidden="true" className="size-2 rounded-full bg-green-500" />}
          Live together
          <Beta />
        </MenuTrigger>
        <MenuContent align="start" aria-label="Live session options">
          <MenuItem disabled={state.isEndingSession} onSelect={() => void controller.endLiveSessionFromMenu()}>
            {host ? 'End session for everyone' : 'Leave session'}
          </MenuItem>
        </MenuContent>
      </Menu>
      <Popover>
        <PopoverTrigger aria-label="Show everyone in this session" className="flex -space-x-2 rounded-full px-1 py-0.5 hover:bg-neutral-100">
          {state.participants.map((p) => (
            <Avatar key={p.id} person={p} />
          ))}
        </PopoverTrigger>
        <PopoverContent align="end" aria-label="Session participants" className="w-64">
          <p className="mb-2 font-semibold">
            Session participants
            <Beta />
          </p>
          <ul className="space-y-1">
            {state.participants.map((p) => (
              <li key={p.id} className="flex items-center gap-2">
                <Avatar person={p} />
                <span className="min-w-0 flex-1 truncate">{p.displayName}</span>
                {p.isYou && <span className="rounded bg-neutral-100 px-1 text-xs text-neutral-600">You</span>}
                {host && !p.isYou && (
                  <button
                    type="button"
                    aria-label={`Remove ${p.displayName} from session`}
                    disabled={state.kickingParticipantId === p.id}
                    onClick={() => void controller.kickParticipant(p.id)}
                    className="rounded px-1.5 py-0.5 text-xs text-red-700 hover:bg-red-50"
                  >
                    {state.kickingParticipantId === p.id ? <Spinner /> : `Remove ${p.displayName}`}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </PopoverContent>
      </Popover>
      {host && (
        <button type="button" aria-label="Invite to live session" onClick={controller.openInvite} className="rounded-lg px-2 py-1.5 text-sm hover:bg-neutral-100">
          Invite
        </button>
      )}
    </div>
  );
}

const COPIED_MS = 2000;

/** Invites a Pennymoth user by e-mail or hands out the session's link. */
export function LiveInviteDialog({ controller, state, title }: Props & { title: string }) {
  const [tab, setTab] = useState<'user' | 'link'>('user');
  const [email, setEmail] = useState('');
  const [copied, setCopied] = useState(false);
  if (!state.inviteOpen) return null;
  const link = state.session?.url ?? '';
  const friend = friendInSessionName(state);
  const close = () => {
    setTab('user');
    setEmail('');
    setCopied(false);
    controller.closeInvite();
  };
  const send = () => {
    if (email.trim() === '' || state.inviteStatus === 'sending') return;
    void controller.sendInvite(email.trim());
  };
  const copy = () => {
    void navigator.clipboard.writeText(link).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };
  const already = friend && <p className="mt-2 text-sm text-violet-700">{friend} is already in this session</p>;

  let body;
  if (state.isStarting) {
    body = (
      <p role="status" className="mt-4 flex items-center gap-2 text-sm">
        <Spinner /> Starting live session…
      </p>
    );
  } else if (state.startError && !link) {
    body = (
      <div className="mt-4">
        <p role="alert" className="text-sm text-red-700">
          {state.startError}
        </p>
        <button type="button" onClick={() => void controller.beginLiveSketch()} className="mt-3 rounded-lg bg-neutral-900 px-3 py-1.5 text-sm text-white">
          Try again
        </button>
      </div>
    );
  } else {
    body = (
      <div className="mt-4">
        {link && !state.startError && (
          <div role="tablist" className="mb-3 flex gap-1 rounded-lg bg-neutral-100 p-1 text-sm">
            {(['user', 'link'] as const).map((which) => (
              <button
                key={which}
                type="button"
                role="tab"
                aria-selected={tab === which}
                onClick={() => setTab(which)}
                className={`flex-1 rounded-md px-2 py-1 ${tab === which ? 'bg-white shadow-sm' : ''}`}
              >
                {which === 'user' ? 'Pennymoth user' : 'Session link'}
              </button>
            ))}
          </div>
        )}
        {tab === 'link' ? (
          <div>
            <p className="text-sm text-neutral-600">Anyone with this link can join and draw on the canvas while the live session is active.</p>
            {link ? (
              <div className="mt-3 flex gap-2">
                <input readOnly aria-label="Session link" value={link} className="min-w-0 flex-1 rounded-lg border border-neutral-300 px-2 py-1 text-sm" />
                <button type="button" onClick={copy} className="rounded-lg bg-neutral-900 px-3 py-1.5 text-sm text-white">
                  {copied ? 'Copied!' : 'Copy link'}
                </button>
              </div>
            ) : (
              <p className="mt-3 text-sm">Starting session…</p>
            )}
            {already}
          </div>
        ) : state.inviteStatus === 'sent' ? (
          <div>
            <p className="font-semibold">Invite sent!</p>
            <p className="mt-1 text-sm text-neutral-600">It was sent to {email.trim()}. They&apos;ll get a popup to join the live session.</p>
            <button type="button" onClick={close} className="mt-3 rounded-lg bg-neutral-900 px-3 py-1.5 text-sm text-white">
              Done
            </button>
          </div>
        ) : (
          <div>
            <p className="text-sm text-neutral-600">Send an invite to someone who already has a Pennymoth account. They&apos;ll see a popup to join your live session.</p>
            <input
              type="email"
              aria-label="Email address"
              placeholder="Email address"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') send();
              }}
              className="mt-3 w-full rounded-lg border border-neutral-300 px-3 py-2 text-sm"
            />
            {state.inviteError && (
              <p role="alert" className="mt-2 text-sm text-red-700">
                {state.inviteError}
              </p>
            )}
            {already}
            <button
              type="button"
              disabled={state.inviteStatus === 'sending' || email.trim() === ''}
              onClick={send}
              className="mt-3 rounded-lg bg-violet-700 px-3 py-1.5 text-sm text-white disabled:opacity-50"
            >
              {state.inviteStatus === 'sending' ? 'Sending…' : 'Send invite'}
            </button>
          </div>
        )}
      </div>
    );
  }

  return (
    <Dialog label="Invite to live sketch" onDismiss={close} className="max-w-md">
      <h2 className="text-lg font-semibold">
        Invite to live sketch
        <Beta />
      </h2>
      <p className="mt-1 text-sm text-neutral-600">Invite someone to draw on “{title}” with you in real time.</p>
      {body}
    </Dialog>
  );
}

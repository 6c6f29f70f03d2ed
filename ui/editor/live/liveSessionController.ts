// One editor's side of a live session: the session record, the channel that
// carries drawing events, cursors and notices, presence, and the polls that
// keep the participants list and the session's status current when the
// channel misses something.
import type { LiveParticipantRow, LiveSession, LiveSessionApi } from '../../services/liveSessions';
import { isErrorRecord } from '../../services/liveSessions';
import { initialsFor, participantColor, sortParticipants, type LiveParticipant, type PresenceInfo, type RemoteCursor } from '../../live/people';
import { StrokePointBatch } from './strokeBatch';

export const PARTICIPANTS_POLL_MS = 5000;
export const STATUS_POLL_MS = 5000;
export const CURSOR_AGE_CHECK_MS = 2000;
export const CURSOR_MAX_AGE_MS = 5000;
export const CURSOR_SEND_MS = 32;
export const HEARTBEAT_MS = 60000;
export const INBOX_NOTIFY_WAIT_MS = 2000;
export const DEFERRED_END_MS = 100;

export const SAVE_FIRST = 'Save your sketch before starting a live session.';
export const NOT_A_PARTICIPANT = 'Not a participant.';

/** The channel operations the session needs, whatever client carries them. */
export interface LiveChannel {
  onBroadcast(event: string, handler: (payload: Record<string, unknown>) => void): void;
  onPresence(event: 'sync' | 'join' | 'leave', handler: (key: string | undefined) => void): void;
  onRowChange(filter: { event: string; table: string; filter?: string }, handler: (row: Record<string, unknown>) => void): void;
  subscribe(onStatus: (status: string) => void): void;
  send(event: string, payload: Record<string, unknown>): void;
  track(info: PresenceInfo): void;
  presenceState(): Record<string, Array<Record<string, unknown>>>;
}

export interface LiveRealtime {
  open(name: string, options?: { presenceKey?: string }): LiveChannel;
  close(channel: LiveChannel): void;
}

export type LiveApi = Pick<
  LiveSessionApi,
  | 'createOrGetLiveSession'
  | 'leaveLiveSession'
  | 'endLiveSession'
  | 'endLiveSessionKeepalive'
  | 'sendLiveInvite'
  | 'getLiveSessionParticipants'
  | 'touchLiveSession'
  | 'kickLiveSessionParticipant'
>;

export interface LiveDeps {
  api: LiveApi;
  realtime: LiveRealtime;
  /** The signed-in user as peers see them. */
  loadIdentity: () => Promise<PresenceInfo>;
  /** The session's status as stored, or null when it cannot be read. */
  readSessionStatus: (sessionId: string) => Promise<string | null>;
  now?: () => number;
}

export interface LiveOptions {
  /** The sketch's current id (null until a new sketch is first saved). */
  sketchId: () => string | null;
  enabled: boolean;
  initialSession: LiveSession | null;
  /** Saves the sketch and gives its id. */
  save: () => Promise<string | null>;
}

export type InviteStatus = 'idle' | 'sending' | 'sent' | 'error';

export interface LiveState {
  session: LiveSession | null;
  removedFromSession: boolean;
  /** Why this user is out of the session, once they are. */
  exitReason: 'removed' | 'ended' | 'left' | null;
  participants: LiveParticipant[];
  remoteCursors: RemoteCursor[];
  isStarting: boolean;
  startError: string | null;
  inviteOpen: boolean;
  inviteStatus: InviteStatus;
  inviteError: string | null;
  kickingParticipantId: string | null;
  isEndingSession: boolean;
  currentUserId: string | null;
  presence: PresenceInfo | null;
}

export interface CollabEnvelope {
  event: string;
  payload: Record<string, unknown>;
}
type Handler = (message: CollabEnvelope) => void;
export type HandlerGroup = 'stroke' | 'fill' | 'text' | 'shape' | 'layer' | 'history';

const GROUP_EVENTS: Record<HandlerGroup, readonly string[]> = {
  stroke: ['stroke:begin', 'stroke:points', 'stroke:end', 'stroke:cancel'],
  fill: ['fill:apply'],
  text: ['text:upsert', 'text:delete'],
  shape: ['shape:upsert', 'shape:delete'],
  layer: ['layer:pixels', 'layer:add', 'layer:delete', 'layer:update', 'layer:reorder', 'layer:restore'],
  history: ['stroke:undo', 'stroke:redo', 'canvas:clear', 'canvas:undo-clear', 'layer:undo', 'layer:redo', 'layer:delete:undo', 'layer:delete:redo'],
};

export const isActiveState = (s: LiveState): boolean => !!s.session && s.session.status === 'active' && !s.removedFromSession;

/** The name of the first other participant while the session is active. */
export function friendInSessionName(s: LiveState): string | null {
  if (!isActiveState(s)) return null;
  return s.participants.find((p) => !p.isYou)?.displayName ?? null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** The live session of one editor screen. Created once per screen; `attach` and `detach` follow its mounting. */
export class LiveSessionController {
  private state: LiveState;
  private readonly listeners = new Set<() => void>();
  private readonly handlers: Record<HandlerGroup, Set<Handler>> = {
    stroke: new Set(),
    fill: new Set(),
    text: new Set(),
    shape: new Set(),
    layer: new Set(),
    history: new Set(),
  };
  private readonly now: () => number;
  private attached = false;
  private identityAsked = false;
  /** The session id the channel and timers below belong to. */
  private setUpFor: string | null = null;
  private channel: LiveChannel | null = null;
  private subscribed = false;
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private statusWatch: { channel: LiveChannel | null; poll: ReturnType<typeof setInterval> | null } = { channel: null, poll: null };
  private seenMyself = false;
  /** The channel's presence list has arrived; before that an empty one says nothing about the host. */
  private presenceSynced = false;
  private hostEndGuard: string | null = null;
  private pendingCursor: { x: number; y: number } | null = null;
  private cursorTimer: ReturnType<typeof setTimeout> | null = null;
  private deferredEnd: ReturnType<typeof setTimeout> | null = null;
  /** The engine's events on their way to the channel. */
  readonly outgoing: StrokePointBatch;

  constructor(
    private readonly deps: LiveDeps,
    private readonly options: LiveOptions,
  ) {
    this.now = deps.now ?? (() => Date.now());
    this.outgoing = new StrokePointBatch(this.sendNow);
    const session = options.enabled ? options.initialSession : null;
    this.state = {
      session,
      removedFromSession: false,
      exitReason: null,
      participants: [],
      remoteCursors: [],
      isStarting: false,
      startError: null,
      inviteOpen: false,
      inviteStatus: 'idle',
      inviteError: null,
      kickingParticipantId: null,
      isEndingSession: false,
      currentUserId: null,
      presence: null,
    };
    this.guardFor(session);
  }

  // ---- React's view of the state ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): LiveState => this.state;

  private update(patch: Partial<LiveState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  get isActive(): boolean {
    return isActiveState(this.state);
  }

  private get isHost(): boolean {
    return !!this.state.session?.isHost;
  }

  // ---- mounting ----

  /** The screen is up: read who this user is, then follow the session. */
  attach(): void {
    if (!this.options.enabled) return;
    this.attached = true;
    if (this.deferredEnd !== null) {
      clearTimeout(this.deferredEnd);
      this.deferredEnd = null;
    }
    if (!this.identityAsked) {
      this.identityAsked = true;
      void this.deps.loadIdentity().then(
        (presence) => {
          this.update({ presence, currentUserId: presence.userId });
          this.syncSetUp();
        },
        () => {
          // Without an identity nothing is set up; a later attach asks again.
          this.identityAsked = false;
        },
      );
    }
    this.syncSetUp();
  }

  /**
   * The screen is going. A hosted session ends a moment later unless the same
   * screen comes straight back (a remount keeps the session).
   */
  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    this.tearDown();
    if (this.deferredEnd !== null) clearTimeout(this.deferredEnd);
    this.deferredEnd = setTimeout(() => {
      this.deferredEnd = null;
      this.endAsHost(true);
    }, DEFERRED_END_MS);
  }

  /** The window is closing: nothing later will run. */
  windowClosing(): void {
    this.endAsHost(true);
  }

  // ---- set-up and tear-down ----

  private syncSetUp(): void {
    const id = this.state.session?.sessionId ?? null;
    const ready = this.attached && !!this.state.presence;
    if (this.setUpFor !== null && (this.setUpFor !== id || !ready)) this.tearDown();
    if (!ready || id === null || this.setUpFor === id) return;
    this.setUp(id);
  }

  private setUp(sessionId: string): void {
    this.setUpFor = sessionId;
    const me = this.state.presence!;
    const every = (ms: number, run: () => void) => this.timers.push(setInterval(run, ms));

    every(PARTICIPANTS_POLL_MS, () => void this.refreshParticipants());
    void this.refreshParticipants();
    every(CURSOR_AGE_CHECK_MS, () => this.ageCursors());

    if (this.state.session?.status === 'active') this.watchStatus(sessionId);

    const participantsChannel = this.deps.realtime.open(`live-participants:${sessionId}`);
    participantsChannel.onRowChange({ event: '*', table: 'sketch_live_participants', filter: `session_id=eq.${sessionId}` }, () => void this.refreshParticipants());
    participantsChannel.subscribe(() => undefined);
    this.extraChannels.push(participantsChannel);

    const channel = this.deps.realtime.open(`live:session:${sessionId}`, { presenceKey: me.userId });
    this.channel = channel;
    this.subscribed = false;
    this.presenceSynced = false;
    for (const [group, events] of Object.entries(GROUP_EVENTS) as Array<[HandlerGroup, readonly string[]]>) {
      for (const event of events) channel.onBroadcast(event, (payload) => this.deliver(group, event, payload));
    }
    channel.onBroadcast('cursor:move', (payload) => this.receiveCursor(payload));
    channel.onBroadcast('session:kick', (payload) => this.receiveKick(payload));
    channel.onBroadcast('session:end', (payload) => this.receiveEnd(payload));
    channel.onPresence('sync', () => {
      this.presenceSynced = true;
      this.presenceChanged();
    });
    channel.onPresence('join', () => this.presenceChanged());
    channel.onPresence('leave', (key) => {
      if (!this.isHost && key !== undefined && key === this.state.session?.hostUserId) {
        this.guestLeaves();
        return;
      }
      this.presenceChanged();
    });
    channel.subscribe((status) => {
      if (this.channel !== channel) return;
      if (status !== 'SUBSCRIBED') return;
      this.subscribed = true;
      channel.track(me);
      this.presenceChanged();
    });

    every(HEARTBEAT_MS, () => {
      void this.deps.api.touchLiveSession(sessionId).catch(() => undefined);
    });
  }

  private extraChannels: LiveChannel[] = [];

  private watchStatus(sessionId: string): void {
    const statusChannel = this.deps.realtime.open(`live-session-status:${sessionId}`);
    statusChannel.onRowChange({ event: 'UPDATE', table: 'sketch_live_sessions', filter: `id=eq.${sessionId}` }, (row) => {
      if (row.status === 'ended') this.sessionEnded();
    });
    statusChannel.subscribe(() => undefined);
    let poll: ReturnType<typeof setInterval> | null = null;
    if (!this.isHost) {
      poll = setInterval(() => {
        void this.deps.readSessionStatus(sessionId).then((status) => {
          if (status === 'ended' && this.state.session?.sessionId === sessionId) this.guestLeaves();
        });
      }, STATUS_POLL_MS);
    }
    this.statusWatch = { channel: statusChannel, poll };
  }

  private stopStatusWatch(): void {
    if (this.statusWatch.channel) this.deps.realtime.close(this.statusWatch.channel);
    if (this.statusWatch.poll !== null) clearInterval(this.statusWatch.poll);
    this.statusWatch = { channel: null, poll: null };
  }

  private tearDown(): void {
    for (const timer of this.timers) clearInterval(timer);
    this.timers = [];
    this.stopStatusWatch();
    if (this.cursorTimer !== null) clearTimeout(this.cursorTimer);
    this.cursorTimer = null;
    this.pendingCursor = null;
    for (const channel of this.extraChannels) this.deps.realtime.close(channel);
    this.extraChannels = [];
    // Points still held belong to the channel that is closing: they go before it does.
    this.outgoing.flush();
    if (this.channel) this.deps.realtime.close(this.channel);
    this.channel = null;
    this.subscribed = false;
    this.setUpFor = null;
  }

  private setSession(next: LiveSession | null): void {
    const changed = (next?.sessionId ?? null) !== (this.state.session?.sessionId ?? null);
    if (changed) {
      this.seenMyself = false;
      this.update({ session: next, participants: [], remoteCursors: [], removedFromSession: false, exitReason: null });
    } else {
      this.update({ session: next });
    }
    this.guardFor(next);
    this.syncSetUp();
  }

  private guardFor(session: LiveSession | null): void {
    this.hostEndGuard = session && session.isHost && session.status === 'active' ? session.sessionId : null;
  }

  // ---- starting (host) ----

  async beginLiveSketch(): Promise<void> {
    this.update({ startError: null, inviteOpen: true });
    if (this.state.session?.status === 'active' && !this.state.removedFromSession) return;
    if (this.state.isStarting) return;
    this.update({ isStarting: true });
    try {
      let sketchId = this.options.sketchId();
      if (!sketchId) sketchId = await this.options.save().catch(() => null);
      if (!sketchId) {
        this.update({ startError: SAVE_FIRST });
        return;
      }
      const answer = await this.deps.api.createOrGetLiveSession(sketchId);
      if (isErrorRecord(answer)) {
        this.update({ startError: answer.error });
        return;
      }
      this.setSession(answer);
    } catch (failure) {
      this.update({ startError: failure instanceof Error && failure.message ? failure.message : 'Could not start a live session.' });
    } finally {
      this.update({ isStarting: false });
    }
  }

  // ---- drawing events ----

  register(group: HandlerGroup, handler: Handler): () => void {
    this.handlers[group].add(handler);
    return () => this.handlers[group].delete(handler);
  }

  private deliver(group: HandlerGroup, event: string, payload: Record<string, unknown>): void {
    for (const handler of this.handlers[group]) handler({ event, payload });
  }

  /**
   * The engine's way out: sends on the session channel, a stroke's points
   * gathered over a short window; dropped until the channel is confirmed.
   */
  broadcast = (event: string, payload: Record<string, unknown>): void => {
    if (!this.channel || !this.subscribed) return;
    this.outgoing.push(event, payload);
  };

  /** Sends at once, past anything held; for what needs no order against strokes. */
  private sendNow = (event: string, payload: Record<string, unknown>): void => {
    if (!this.channel || !this.subscribed) return;
    this.channel.send(event, payload);
  };

  // ---- participants and presence ----

  private async refreshParticipants(): Promise<void> {
    const sessionId = this.state.session?.sessionId;
    const me = this.state.currentUserId;
    if (!sessionId || !me) return;
    let answer;
    try {
      answer = await this.deps.api.getLiveSessionParticipants(sessionId);
    } catch {
      return;
    }
    if (this.state.session?.sessionId !== sessionId || this.state.removedFromSession) return;
    if (isErrorRecord(answer)) {
      if (answer.error === NOT_A_PARTICIPANT && !this.isHost) this.guestLeaves('removed');
      return;
    }
    const rows: LiveParticipantRow[] = Array.isArray(answer.participants) ? answer.participants : [];
    const list = rows.map((row) => ({
      id: row.userId,
      displayName: row.displayName,
      initials: initialsFor(row.displayName),
      color: participantColor(row.userId),
      avatarUrl: row.avatarUrl ?? null,
      isYou: row.userId === me,
    }));
    if (list.some((p) => p.isYou)) this.seenMyself = true;
    else if (this.seenMyself && !this.isHost) {
      this.guestLeaves('removed');
      return;
    }
    this.update({ participants: sortParticipants(list) });
  }

  private presenceChanged(): void {
    this.handlePresence();
    void this.refreshParticipants();
  }

  private handlePresence(): void {
    const channel = this.channel;
    const session = this.state.session;
    if (!channel || !session) return;
    const state = channel.presenceState();
    const hostId = session.hostUserId;
    if (!this.isHost && this.seenMyself && this.presenceSynced && hostId) {
      const hostThere = Object.entries(state).some(([key, entries]) => key === hostId || entries.some((e) => e.userId === hostId));
      if (!hostThere) {
        this.guestLeaves();
        return;
      }
    }
    const me = this.state.currentUserId;
    const seen: RemoteCursor[] = [];
    for (const [key, entries] of Object.entries(state)) {
      for (const entry of entries) {
        const cursor = entry.cursor as { x?: unknown; y?: unknown } | undefined;
        const x = num(cursor?.x);
        const y = num(cursor?.y);
        const userId = text(entry.userId) || key;
        if (x === null || y === null || userId === me) continue;
        seen.push({ userId, displayName: text(entry.displayName) || 'Guest', color: text(entry.color) || participantColor(userId), x, y, seenAt: this.now() });
      }
    }
    if (seen.length > 0) this.mergeCursors(seen);
  }

  // ---- cursors ----

  trackCursor = (x: number, y: number): void => {
    if (!this.isActive) return;
    this.pendingCursor = { x, y };
    if (this.cursorTimer !== null) return;
    this.cursorTimer = setTimeout(() => {
      this.cursorTimer = null;
      const at = this.pendingCursor;
      const me = this.state.presence;
      this.pendingCursor = null;
      if (!at || !me) return;
      // A cursor needs no order against strokes, so it does not push out held points.
      this.sendNow('cursor:move', { userId: me.userId, displayName: me.displayName, color: me.color, x: at.x, y: at.y });
    }, CURSOR_SEND_MS);
  };

  private receiveCursor(payload: Record<string, unknown>): void {
    const userId = text(payload.userId);
    const x = num(payload.x);
    const y = num(payload.y);
    if (!userId || userId === this.state.currentUserId || x === null || y === null) return;
    this.mergeCursors([{ userId, displayName: text(payload.displayName) || 'Guest', color: text(payload.color) || participantColor(userId), x, y, seenAt: this.now() }]);
  }

  private mergeCursors(fresh: RemoteCursor[]): void {
    const byUser = new Map(this.state.remoteCursors.map((c) => [c.userId, c]));
    for (const cursor of fresh) byUser.set(cursor.userId, cursor);
    this.update({ remoteCursors: [...byUser.values()] });
  }

  private ageCursors(): void {
    const cutoff = this.now() - CURSOR_MAX_AGE_MS;
    const kept = this.state.remoteCursors.filter((c) => c.seenAt > cutoff);
    if (kept.length !== this.state.remoteCursors.length) this.update({ remoteCursors: kept });
  }

  private dropUser(userId: string): void {
    this.update({
      participants: this.state.participants.filter((p) => p.id !== userId),
      remoteCursors: this.state.remoteCursors.filter((c) => c.userId !== userId),
    });
  }

  // ---- kicking ----

  async kickParticipant(userId: string): Promise<void> {
    const session = this.state.session;
    const me = this.state.currentUserId;
    if (!session || !this.isHost || !me) return;
    this.update({ kickingParticipantId: userId });
    try {
      const answer = await this.deps.api.kickLiveSessionParticipant(session.sessionId, userId);
      if (isErrorRecord(answer)) return;
      this.broadcast('session:kick', { hostUserId: session.hostUserId, kickedUserId: userId });
      this.dropUser(userId);
      void this.refreshParticipants();
    } catch {
      // The list stays as it was; the host may try again.
    } finally {
      this.update({ kickingParticipantId: null });
    }
  }

  private receiveKick(payload: Record<string, unknown>): void {
    const session = this.state.session;
    if (!session || text(payload.hostUserId) !== session.hostUserId) return;
    const kicked = text(payload.kickedUserId);
    if (kicked === this.state.currentUserId) {
      this.update({ removedFromSession: true, exitReason: 'removed', participants: [], remoteCursors: [] });
      return;
    }
    this.dropUser(kicked);
    void this.refreshParticipants();
  }

  // ---- inviting ----

  openInvite = (): void => this.update({ inviteOpen: true });

  closeInvite = (): void => this.update({ inviteOpen: false, inviteStatus: 'idle', inviteError: null, startError: null });

  async sendInvite(email: string): Promise<void> {
    const session = this.state.session;
    if (!session) return;
    this.update({ inviteStatus: 'sending', inviteError: null });
    try {
      const answer = await this.deps.api.sendLiveInvite(session.sessionId, email);
      if (isErrorRecord(answer)) {
        this.update({ inviteStatus: 'error', inviteError: answer.error });
        return;
      }
      await this.notifyInbox(answer.recipientId, 'live-invite');
      this.update({ inviteStatus: 'sent' });
    } catch (failure) {
      this.update({ inviteStatus: 'error', inviteError: failure instanceof Error ? failure.message : 'Could not send the invite.' });
    }
  }

  /** Rings the recipient's inbox; it also polls, so a ring that gets lost costs only a few seconds. */
  private notifyInbox(userId: string, event: string): Promise<void> {
    return new Promise((resolve) => {
      const channel = this.deps.realtime.open(`user-inbox:${userId}`);
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        this.deps.realtime.close(channel);
        resolve();
      };
      const timer = setTimeout(finish, INBOX_NOTIFY_WAIT_MS);
      channel.subscribe((status) => {
        if (status === 'SUBSCRIBED') {
          channel.send(event, {});
          finish();
        } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED') finish();
      });
    });
  }

  // ---- ending and leaving ----

  /** `removed` when the session goes on without this guest, else `ended`. */
  private guestLeaves(reason: 'removed' | 'ended' = 'ended'): void {
    if (this.isHost || !this.state.session) return;
    this.update({
      removedFromSession: true,
      exitReason: this.state.exitReason ?? reason,
      participants: [],
      remoteCursors: [],
      session: { ...this.state.session, status: 'ended' },
    });
    this.stopStatusWatch();
  }

  private sessionEnded(): void {
    const session = this.state.session;
    if (!session) return;
    this.hostEndGuard = null;
    if (!this.isHost) {
      this.guestLeaves();
      return;
    }
    this.update({ session: { ...session, status: 'ended' } });
    this.stopStatusWatch();
  }

  /** Ends a hosted session at most once, whichever way the host goes. */
  endAsHost(keepalive: boolean): void {
    const sessionId = this.hostEndGuard;
    if (!sessionId) return;
    this.hostEndGuard = null;
    const session = this.state.session;
    this.outgoing.flush();
    if (this.channel && session) this.channel.send('session:end', { hostUserId: this.state.currentUserId ?? '' });
    if (session) this.update({ session: { ...session, status: 'ended' } });
    this.stopStatusWatch();
    void this.deps.api.endLiveSessionKeepalive(sessionId, keepalive).catch(() => undefined);
  }

  async endLiveSessionFromMenu(): Promise<void> {
    const session = this.state.session;
    if (!this.isActive || !session || this.state.isEndingSession) return;
    this.update({ isEndingSession: true });
    try {
      if (this.isHost) {
        this.endAsHost(false);
        return;
      }
      const answer = await this.deps.api.leaveLiveSession(session.sessionId);
      if (isErrorRecord(answer)) return;
      this.update({ removedFromSession: true, exitReason: 'left', participants: [], remoteCursors: [], session: { ...session, status: 'ended' } });
      this.stopStatusWatch();
    } catch {
      // Still in the session; the menu offers leaving again.
    } finally {
      this.update({ isEndingSession: false });
    }
  }

  private receiveEnd(payload: Record<string, unknown>): void {
    const session = this.state.session;
    if (!session || this.isHost || text(payload.hostUserId) !== session.hostUserId) return;
    this.guestLeaves();
  }
}

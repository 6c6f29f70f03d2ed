// Live-session and inbox requests to the web service. The answers are used
// as they come: a record with `error` carries a text shown to the user.
import type { ErrorRecord, JsonObject, WebApi } from './webApi';

export { liveTokenFromInput } from './webApi';

export interface LiveSession {
  sessionId: string;
  sketchId: string;
  token: string;
  url: string;
  isHost: boolean;
  hostUserId: string;
  status: 'active' | 'ended';
}

export interface LiveJoinRecord extends LiveSession {
  sketch: { id: string; title: string; width: number; height: number; canvasData: string };
  hostFonts: JsonObject[];
  hostBrushes: JsonObject[];
}

export interface LiveParticipantRow {
  userId: string;
  displayName: string;
  avatarUrl: string | null;
}

export interface InboxRequest {
  id: string;
  kind: 'live' | 'share';
  sessionToken?: string;
  sketchTitle: string;
  sketchThumbnail: string | null;
  senderLabel: string;
}

export type Answer<T> = T | ErrorRecord;

export function isErrorRecord(value: unknown): value is ErrorRecord {
  return value !== null && typeof value === 'object' && typeof (value as { error?: unknown }).error === 'string';
}

const LIVE_PATH = '/api/desktop/live-session';
const INBOX_PATH = '/api/desktop/inbox';

export interface LiveSessionApi {
  createOrGetLiveSession(sketchId: string): Promise<Answer<LiveSession>>;
  joinLiveSession(token: string): Promise<Answer<LiveJoinRecord>>;
  leaveLiveSession(sessionId: string): Promise<Answer<JsonObject>>;
  endLiveSession(sessionId: string): Promise<Answer<JsonObject>>;
  /** Keep-alive when asked (the page is going away), else the ordinary end. */
  endLiveSessionKeepalive(sessionId: string, keepalive: boolean): Promise<void>;
  sendLiveInvite(sessionId: string, email: string): Promise<Answer<{ recipientId: string }>>;
  getLiveSessionParticipants(sessionId: string): Promise<Answer<{ participants: LiveParticipantRow[] }>>;
  touchLiveSession(sessionId: string): Promise<Answer<JsonObject>>;
  kickLiveSessionParticipant(sessionId: string, participantUserId: string): Promise<Answer<JsonObject>>;
  listInbox(): Promise<Answer<InboxRequest[]>>;
  respondLive(inviteId: string, accept: boolean): Promise<Answer<{ token?: string }>>;
  respondShare(shareId: string, accept: boolean): Promise<Answer<JsonObject>>;
}

export function createLiveSessionApi(api: WebApi): LiveSessionApi {
  const live = <T>(body: JsonObject) => api.postJson<T>(LIVE_PATH, body);
  const inbox = <T>(body: JsonObject) => api.postJson<T>(INBOX_PATH, body);
  return {
    createOrGetLiveSession: (sketchId) => live({ action: 'createOrGet', sketchId }),
    joinLiveSession: (token) => live({ action: 'join', token }),
    leaveLiveSession: (sessionId) => live({ action: 'leave', sessionId }),
    endLiveSession: (sessionId) => live({ action: 'end', sessionId }),
    endLiveSessionKeepalive: async (sessionId, keepalive) => {
      if (keepalive) await api.postJsonKeepalive(LIVE_PATH, { action: 'end', sessionId });
      else await live({ action: 'end', sessionId });
    },
    sendLiveInvite: (sessionId, email) => live({ action: 'invite', sessionId, email }),
    getLiveSessionParticipants: (sessionId) => live({ action: 'participants', sessionId }),
    touchLiveSession: (sessionId) => live({ action: 'touch', sessionId }),
    kickLiveSessionParticipant: (sessionId, participantUserId) => live({ action: 'kick', sessionId, participantUserId }),
    listInbox: () => inbox({ action: 'list' }),
    respondLive: (inviteId, accept) => inbox({ action: 'respondLive', inviteId, accept }),
    respondShare: (shareId, accept) => inbox({ action: 'respondShare', shareId, accept }),
  };
}

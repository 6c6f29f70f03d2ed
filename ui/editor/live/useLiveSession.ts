import { useEffect, useState, useSyncExternalStore } from 'react';
import type { RealtimeChannel, SupabaseClient } from '@supabase/supabase-js';
import { backend, requireUser } from '../../services/backend';
import type { LiveSession } from '../../services/liveSessions';
import { liveSessionApi } from '../../live/liveApi';
import { fallbackDisplayName, initialsFor, participantColor, type PresenceInfo } from '../../live/people';
import { isAutomated } from '../useEditorEngine';
import { LiveSessionController, type LiveChannel, type LiveRealtime, type LiveState } from './liveSessionController';

declare global {
  interface Window {
    /** The open editor's live session, for scripted measurements; set only under automation. */
    __pennymothLive?: LiveSessionController;
  }
}

/** The backend client's channels in the shape the controller uses. */
export function realtimeOf(client: SupabaseClient): LiveRealtime {
  const handles = new WeakMap<LiveChannel, RealtimeChannel>();
  return {
    open(name, options) {
      const channel = client.channel(
        name,
        options?.presenceKey ? { config: { presence: { key: options.presenceKey }, broadcast: { self: false } } } : undefined,
      );
      // The client's `on` is overloaded per kind; one loose view serves all three.
      const on = channel.on.bind(channel) as unknown as (type: string, filter: Record<string, unknown>, cb: (arg: Record<string, unknown>) => void) => void;
      const live: LiveChannel = {
        onBroadcast: (event, handler) => on('broadcast', { event }, (message) => handler((message.payload as Record<string, unknown>) ?? {})),
        onPresence: (event, handler) => on('presence', { event }, (arg) => handler(typeof arg.key === 'string' ? arg.key : undefined)),
        onRowChange: ({ event, table, filter }, handler) =>
          on('postgres_changes', { event, schema: 'public', table, ...(filter ? { filter } : {}) }, (change) =>
            handler((change.new as Record<string, unknown>) ?? {}),
          ),
        subscribe: (onStatus) => void channel.subscribe((status) => onStatus(status)),
        send: (event, payload) => void channel.send({ type: 'broadcast', event, payload }).catch(() => undefined),
        track: (info) => void channel.track({ ...info }).catch(() => undefined),
        presenceState: () => channel.presenceState() as unknown as Record<string, Array<Record<string, unknown>>>,
      };
      handles.set(live, channel);
      return live;
    },
    close(live) {
      const channel = handles.get(live);
      if (channel) void client.removeChannel(channel);
    },
  };
}

async function loadIdentity(): Promise<PresenceInfo> {
  const user = await requireUser();
  const { data } = await backend.from('users').select('display_name, avatar_url').eq('id', user.id).maybeSingle();
  const row = data as { display_name: string | null; avatar_url: string | null } | null;
  const displayName = row?.display_name?.trim() || fallbackDisplayName(user.user_metadata?.full_name, user.email);
  return {
    userId: user.id,
    displayName,
    avatarUrl: row?.avatar_url ?? null,
    initials: initialsFor(displayName, user.email),
    color: participantColor(user.id),
  };
}

async function readSessionStatus(sessionId: string): Promise<string | null> {
  const { data, error } = await backend.from('sketch_live_sessions').select('status').eq('id', sessionId).maybeSingle();
  if (error) return null;
  return (data as { status?: string } | null)?.status ?? null;
}

interface Options {
  sketchId: () => string | null;
  enabled: boolean;
  initialSession: LiveSession | null;
  save: () => Promise<string | null>;
}

/** The screen's one controller, followed by React, ended with the screen or the window. */
export function useLiveSession(options: Options): { controller: LiveSessionController; state: LiveState } {
  const [controller] = useState(
    () =>
      new LiveSessionController(
        { api: liveSessionApi, realtime: realtimeOf(backend), loadIdentity, readSessionStatus },
        { sketchId: options.sketchId, enabled: options.enabled, initialSession: options.initialSession, save: options.save },
      ),
  );
  useEffect(() => {
    if (isAutomated()) window.__pennymothLive = controller;
    controller.attach();
    const closing = () => controller.windowClosing();
    window.addEventListener('pagehide', closing);
    return () => {
      window.removeEventListener('pagehide', closing);
      controller.detach();
      if (window.__pennymothLive === controller) delete window.__pennymothLive;
    };
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  return { controller, state };
}

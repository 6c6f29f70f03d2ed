import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { participantColor, initialsFor } from '../../live/people';
import type { LiveSession } from '../../services/liveSessions';
import { CURSOR_SEND_MS, HEARTBEAT_MS, LiveSessionController, STATUS_POLL_MS, type LiveApi, type LiveChannel } from './liveSessionController';
import { MAX_POINTS_PER_SEND, STROKE_SEND_WINDOW_MS } from './strokeBatch';
import { ArrivalOrder } from './useCollabEngine';

const ME = 'me-id';
const HOST = 'host-id';

class FakeChannel implements LiveChannel {
  broadcasts = new Map<string, (payload: Record<string, unknown>) => void>();
  presence = new Map<string, (key: string | undefined) => void>();
  sent: Array<[string, Record<string, unknown>]> = [];
  state: Record<string, Array<Record<string, unknown>>> = { [HOST]: [{ userId: HOST }] };
  status: ((s: string) => void) | null = null;
  constructor(readonly name: string) {}
  onBroadcast(event: string, handler: (payload: Record<string, unknown>) => void) {
    this.broadcasts.set(event, handler);
  }
  onPresence(event: 'sync' | 'join' | 'leave', handler: (key: string | undefined) => void) {
    this.presence.set(event, handler);
  }
  onRowChange() {}
  subscribe(onStatus: (status: string) => void) {
    this.status = onStatus;
  }
  send(event: string, payload: Record<string, unknown>) {
    this.sent.push([event, payload]);
  }
  track() {}
  presenceState() {
    return this.state;
  }
  receive(event: string, payload: Record<string, unknown>) {
    this.broadcasts.get(event)?.(payload);
  }
}

function session(isHost: boolean): LiveSession {
  return { sessionId: 's1', sketchId: 'k1', token: 't'.repeat(32), url: 'u', isHost, hostUserId: isHost ? ME : HOST, status: 'active' };
}

function rig(options: { isHost?: boolean; participants?: Array<{ userId: string; displayName: string }> } = {}) {
  const channels: FakeChannel[] = [];
  let status = 'active';
  let participants: unknown = { participants: (options.participants ?? []).map((p) => ({ ...p, avatarUrl: null })) };
  const api = {
    createOrGetLiveSession: vi.fn(),
    leaveLiveSession: vi.fn(async () => ({})),
    endLiveSession: vi.fn(),
    endLiveSessionKeepalive: vi.fn(async () => undefined),
    sendLiveInvite: vi.fn(),
    getLiveSessionParticipants: vi.fn(async () => participants),
    touchLiveSession: vi.fn(async () => ({})),
    kickLiveSessionParticipant: vi.fn(async () => ({})),
  } as unknown as LiveApi & Record<string, ReturnType<typeof vi.fn>>;
  const controller = new LiveSessionController(
    {
      api,
      realtime: {
        open: (name) => {
          const channel = new FakeChannel(name);
          channels.push(channel);
          return channel;
        },
        close: () => undefined,
      },
      loadIdentity: async () => ({ userId: ME, displayName: 'Me', avatarUrl: null, initials: 'M', color: participantColor(ME) }),
      readSessionStatus: async () => status,
    },
    { sketchId: () => 'k1', enabled: true, initialSession: session(options.isHost ?? false), save: async () => 'k1' },
  );
  const main = () => channels.find((c) => c.name === 'live:session:s1')!;
  const start = async () => {
    controller.attach();
    await vi.advanceTimersByTimeAsync(0);
    main().status!('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(0);
  };
  const setParticipants = (list: unknown) => {
    participants = list;
  };
  const setStatus = (next: string) => {
    status = next;
  };
  return { controller, api, main, start, setParticipants, setStatus };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('people', () => {
  it.each([
    ['ab', '#eab308'],
    ['', '#f97316'],
  ])('the colour of %j is the same on every peer', (id, colour) => {
    expect(participantColor(id)).toBe(colour);
  });

  it.each([
    ['  Ada  Byron Lovelace ', null, 'AL'],
    ['ada', null, 'A'],
    ['', 'zoe@example.com', 'ZO'],
    [null, null, '?'],
  ])('initials of %j (%j) are %s', (name, email, initials) => {
    expect(initialsFor(name, email)).toBe(initials);
  });
});

describe('participants', () => {
  it('lists the others by name and this user last', async () => {
    const { controller, start } = rig({
      participants: [
        { userId: ME, displayName: 'Me' },
        { userId: 'b', displayName: 'Bea' },
        { userId: 'a', displayName: 'Abe' },
      ],
    });
    await start();
    expect(controller.getState().participants.map((p) => [p.displayName, p.isYou])).toEqual([
      ['Abe', false],
      ['Bea', false],
      ['Me', true],
    ]);
  });

  it.each([
    ['is dropped from the list after having been in it', { participants: [{ userId: HOST, displayName: 'Host', avatarUrl: null }] }],
    ['is told it is not a participant', { error: 'Not a participant.' }],
  ])('a guest leaves when it %s', async (_, answer) => {
    const { controller, start, setParticipants } = rig({ participants: [{ userId: ME, displayName: 'Me' }, { userId: HOST, displayName: 'Host' }] });
    await start();
    expect(controller.isActive).toBe(true);
    setParticipants(answer);
    await vi.advanceTimersByTimeAsync(5000);
    expect(controller.getState().removedFromSession).toBe(true);
    expect(controller.getState().session?.status).toBe('ended');
  });

  it('other errors leave the list as it was', async () => {
    const { controller, start, setParticipants } = rig({ participants: [{ userId: ME, displayName: 'Me' }] });
    await start();
    setParticipants({ error: 'Busy.' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(controller.isActive).toBe(true);
    expect(controller.getState().participants).toHaveLength(1);
  });
});

describe('cursors', () => {
  it('sends at most one position per interval, always the newest', async () => {
    const { controller, start, main } = rig();
    await start();
    for (let i = 0; i < 100; i++) {
      controller.trackCursor(i, i);
      await vi.advanceTimersByTimeAsync(1);
    }
    await vi.advanceTimersByTimeAsync(CURSOR_SEND_MS);
    const moves = main().sent.filter(([event]) => event === 'cursor:move');
    expect(moves.length).toBeLessThanOrEqual(Math.ceil(100 / CURSOR_SEND_MS) + 1);
    expect(moves.at(-1)![1]).toMatchObject({ userId: ME, x: 99, y: 99 });
  });

  it("shows peers' pointers, never its own, until they have been still for five seconds", async () => {
    const { controller, start, main } = rig();
    await start();
    main().receive('cursor:move', { userId: ME, x: 1, y: 1 });
    main().receive('cursor:move', { userId: 'p', displayName: 'Pat', color: '#000000', x: 5, y: 6 });
    expect(controller.getState().remoteCursors.map((c) => [c.userId, c.x, c.y])).toEqual([['p', 5, 6]]);
    await vi.advanceTimersByTimeAsync(6000);
    expect(controller.getState().remoteCursors).toEqual([]);
  });
});

describe('kicks and ends', () => {
  it.each([
    ['a kick naming this user from the host removes it', 'session:kick', { hostUserId: HOST, kickedUserId: ME }, true],
    ['a kick from someone who is not the host changes nothing', 'session:kick', { hostUserId: 'x', kickedUserId: ME }, false],
    ["the host's end takes the guest out", 'session:end', { hostUserId: HOST }, true],
    ['an end from someone else changes nothing', 'session:end', { hostUserId: 'x' }, false],
  ])('%s', async (_, event, payload, removed) => {
    const { controller, start, main } = rig({ participants: [{ userId: ME, displayName: 'Me' }] });
    await start();
    main().receive(event, payload);
    expect(controller.getState().removedFromSession).toBe(removed);
  });

  it("a guest whose host is gone from the synced presence leaves", async () => {
    const { controller, start, main } = rig({ participants: [{ userId: ME, displayName: 'Me' }, { userId: HOST, displayName: 'Host' }] });
    await start();
    main().presence.get('join')!(ME);
    expect(controller.isActive).toBe(true);
    main().state = { [ME]: [{ userId: ME }] };
    main().presence.get('sync')!(undefined);
    expect(controller.getState().removedFromSession).toBe(true);
  });

  it('the host kicks: tells everyone, and drops the guest at once', async () => {
    const { controller, start, main, api } = rig({ isHost: true, participants: [{ userId: ME, displayName: 'Me' }, { userId: 'g', displayName: 'Gus' }] });
    await start();
    await controller.kickParticipant('g');
    expect(api.kickLiveSessionParticipant).toHaveBeenCalledWith('s1', 'g');
    expect(main().sent).toContainEqual(['session:kick', { hostUserId: ME, kickedUserId: 'g' }]);
  });

  it('a hosted session ends once, however many ways the host goes', async () => {
    const { controller, start, api, main } = rig({ isHost: true });
    await start();
    await controller.endLiveSessionFromMenu();
    controller.windowClosing();
    controller.detach();
    await vi.advanceTimersByTimeAsync(200);
    expect(api.endLiveSessionKeepalive).toHaveBeenCalledTimes(1);
    expect(api.endLiveSessionKeepalive).toHaveBeenCalledWith('s1', false);
    expect(main().sent.filter(([event]) => event === 'session:end')).toHaveLength(1);
  });

  it('a remount within the deferral keeps the hosted session; a real close ends it', async () => {
    const { controller, start, api } = rig({ isHost: true });
    await start();
    controller.detach();
    controller.attach();
    await vi.advanceTimersByTimeAsync(200);
    expect(api.endLiveSessionKeepalive).not.toHaveBeenCalled();
    controller.detach();
    await vi.advanceTimersByTimeAsync(200);
    expect(api.endLiveSessionKeepalive).toHaveBeenCalledWith('s1', true);
  });
});

describe('how a guest goes out, and what it is told', () => {
  type Rig = ReturnType<typeof rig>;
  it.each<[string, (r: Rig) => void | Promise<void>, 'removed' | 'ended' | 'left']>([
    ['a kick naming it', ({ main }) => main().receive('session:kick', { hostUserId: HOST, kickedUserId: ME }), 'removed'],
    ['dropped from the participants list', ({ setParticipants }) => setParticipants({ participants: [{ userId: HOST, displayName: 'Host', avatarUrl: null }] }), 'removed'],
    ["the host's end notice", ({ main }) => main().receive('session:end', { hostUserId: HOST }), 'ended'],
    ['the status poll reading ended', ({ setStatus }) => setStatus('ended'), 'ended'],
    ["the host's presence leaving", ({ main }) => main().presence.get('leave')!(HOST), 'ended'],
    ['its own leave', ({ controller }) => controller.endLiveSessionFromMenu(), 'left'],
  ])('%s', async (_, happen, reason) => {
    const r = rig({ participants: [{ userId: ME, displayName: 'Me' }, { userId: HOST, displayName: 'Host' }] });
    await r.start();
    await happen(r);
    await vi.advanceTimersByTimeAsync(Math.max(STATUS_POLL_MS, 5000));
    expect(r.controller.getState()).toMatchObject({ removedFromSession: true, exitReason: reason, participants: [], remoteCursors: [] });
    expect(r.controller.isActive).toBe(false);
  });

  it('a leave the service refuses keeps the guest in', async () => {
    const r = rig({ participants: [{ userId: ME, displayName: 'Me' }] });
    await r.start();
    vi.mocked(r.api.leaveLiveSession).mockResolvedValueOnce({ error: 'Busy.' });
    await r.controller.endLiveSessionFromMenu();
    expect(r.controller.isActive).toBe(true);
    expect(r.controller.getState().isEndingSession).toBe(false);
  });

  it('the host never polls the status, and a status read does not end its session', async () => {
    const r = rig({ isHost: true });
    await r.start();
    r.setStatus('ended');
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 2);
    expect(r.controller.isActive).toBe(true);
  });
});

describe('heartbeat', () => {
  it('touches the session every minute while the channel is set up, and stops with it', async () => {
    const { controller, start, api } = rig();
    await start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS - 1);
    expect(api.touchLiveSession).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.touchLiveSession).toHaveBeenCalledWith('s1');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(api.touchLiveSession).toHaveBeenCalledTimes(2);
    controller.detach();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * 2);
    expect(api.touchLiveSession).toHaveBeenCalledTimes(2);
  });
});

describe('drawing events', () => {
  it('are dropped until the channel is confirmed, then sent', async () => {
    const { controller, main } = rig();
    controller.attach();
    await vi.advanceTimersByTimeAsync(0);
    controller.broadcast('stroke:begin', { a: 1 });
    main().status!('SUBSCRIBED');
    controller.broadcast('stroke:end', { a: 2 });
    expect(main().sent.map(([event]) => event)).toEqual(['stroke:end']);
  });

  it('reach every handler of their group until it is removed', async () => {
    const { controller, start, main } = rig();
    await start();
    const seen: string[] = [];
    const remove = controller.register('layer', ({ event }) => seen.push(event));
    controller.register('history', ({ event }) => seen.push(`h:${event}`));
    main().receive('layer:add', {});
    main().receive('canvas:clear', {});
    remove();
    main().receive('layer:add', {});
    expect(seen).toEqual(['layer:add', 'h:canvas:clear']);
  });

  it('apply in arrival order even while a picture decodes', async () => {
    vi.useRealTimers();
    const order = new ArrivalOrder();
    const applied: string[] = [];
    let decoded!: () => void;
    order.run(() => {
      applied.push('stroke 1');
    });
    order.run(
      () =>
        new Promise<void>((resolve) => {
          decoded = () => {
            applied.push('layer:pixels');
            resolve();
          };
        }),
    );
    order.run(() => {
      applied.push('stroke 2');
    });
    expect(applied).toEqual(['stroke 1']);
    decoded();
    await new Promise((r) => setTimeout(r, 0));
    expect(applied).toEqual(['stroke 1', 'layer:pixels', 'stroke 2']);
  });
});

describe('stroke points on the wire', () => {
  const pt = (x: number) => ({ x, y: 0, pressure: 1, time: x });
  const wire = (channel: { sent: Array<[string, Record<string, unknown>]> }) =>
    channel.sent.map(([event, p]) => (Array.isArray(p.points) ? `${event} ${String(p.strokeId)} ${p.points.map((q) => (q as { x: number }).x).join(',')}` : `${event} ${String(p.strokeId ?? '')}`));

  it('the first go at once, later ones together within the window, in order, the end after the last of them', async () => {
    const { controller, start, main } = rig();
    await start();
    const send = controller.broadcast;
    send('stroke:begin', { strokeId: 'a', userId: ME, point: pt(0) });
    send('stroke:points', { strokeId: 'a', userId: ME, points: [pt(1)] });
    send('stroke:points', { strokeId: 'a', userId: ME, points: [pt(2), pt(3)] });
    // Cursors travel apart: they neither wait nor push the held points out.
    controller.trackCursor(5, 5);
    await vi.advanceTimersByTimeAsync(CURSOR_SEND_MS);
    expect(wire(main())).toEqual(['stroke:begin a', 'stroke:points a 1', 'cursor:move ']);
    await vi.advanceTimersByTimeAsync(STROKE_SEND_WINDOW_MS);
    send('stroke:points', { strokeId: 'a', userId: ME, points: [pt(4)] });
    send('stroke:points', { strokeId: 'b', userId: ME, points: [pt(9)] });
    send('stroke:points', { strokeId: 'a', userId: ME, points: [pt(5)] });
    send('stroke:end', { strokeId: 'a', userId: ME, points: [pt(6)] });
    expect(wire(main())).toEqual([
      'stroke:begin a',
      'stroke:points a 1',
      'cursor:move ',
      'stroke:points a 2,3',
      'stroke:points a 4',
      'stroke:points b 9',
      'stroke:points a 5',
      'stroke:end a 6',
    ]);
    expect(main().sent[3]![1]).toMatchObject({ strokeId: 'a', userId: ME });
  });

  it('wait only for the rest of the window since the last points went, and not at all after a quiet one', async () => {
    const { controller, start, main } = rig();
    await start();
    const send = (x: number) => controller.broadcast('stroke:points', { strokeId: 'a', userId: ME, points: [pt(x)] });
    const onWire = () => main().sent.map(([, p]) => (p.points as Array<{ x: number }>).map((q) => q.x).join(','));
    send(1);
    await vi.advanceTimersByTimeAsync(20);
    send(2);
    send(3);
    await vi.advanceTimersByTimeAsync(STROKE_SEND_WINDOW_MS - 21);
    expect(onWire()).toEqual(['1']);
    await vi.advanceTimersByTimeAsync(1);
    expect(onWire()).toEqual(['1', '2,3']);
    await vi.advanceTimersByTimeAsync(STROKE_SEND_WINDOW_MS);
    send(4);
    expect(onWire()).toEqual(['1', '2,3', '4']);
  });

  it('a long burst goes before the window ends; held points go before the channel closes', async () => {
    const { controller, start, main } = rig();
    await start();
    const many = Array.from({ length: MAX_POINTS_PER_SEND + 3 }, (_, i) => pt(i));
    for (const p of many) controller.broadcast('stroke:points', { strokeId: 'a', userId: ME, points: [p] });
    expect(main().sent.map(([, p]) => (p.points as unknown[]).length)).toEqual([1, MAX_POINTS_PER_SEND]);
    controller.detach();
    expect(main().sent.map(([, p]) => (p.points as unknown[]).length)).toEqual([1, MAX_POINTS_PER_SEND, 2]);
    await vi.advanceTimersByTimeAsync(STROKE_SEND_WINDOW_MS);
    expect(main().sent).toHaveLength(3);
  });

  it('a zero window sends each as it comes', async () => {
    const { controller, start, main } = rig();
    await start();
    controller.outgoing.windowMs = 0;
    controller.broadcast('stroke:points', { strokeId: 'a', userId: ME, points: [pt(1)] });
    controller.broadcast('stroke:points', { strokeId: 'a', userId: ME, points: [pt(2)] });
    expect(wire(main())).toEqual(['stroke:points a 1', 'stroke:points a 2']);
  });
});

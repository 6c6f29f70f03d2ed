import type { EditorLaunch } from '../library/editorLaunch';
import type { LiveJoinRecord, LiveSession } from '../services/liveSessions';

/** What a join opens: the editor on the sketch as last saved, following the session. */
export type LiveLaunch = EditorLaunch & {
  initialLiveSession: LiveSession;
  hostFonts: LiveJoinRecord['hostFonts'];
  hostBrushes: LiveJoinRecord['hostBrushes'];
};

export function launchFromJoinRecord(record: LiveJoinRecord): LiveLaunch {
  const { sketch, hostFonts, hostBrushes, sessionId, sketchId, token, url, isHost, hostUserId, status } = record;
  return {
    width: sketch.width,
    height: sketch.height,
    sketchId: sketch.id,
    title: sketch.title,
    canvasData: sketch.canvasData,
    storage: 'account',
    isCollabGuest: !isHost,
    liveToken: token,
    initialLiveSession: { sessionId, sketchId, token, url, isHost, hostUserId, status },
    hostFonts,
    hostBrushes,
  };
}

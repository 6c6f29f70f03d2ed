import type { EditorLaunch } from '../library/editorLaunch';
import type { LiveJoinRecord } from '../services/liveSessions';

/** What a join opens: the editor on the sketch as last saved, following the session. */
export function launchFromJoinRecord(record: LiveJoinRecord): EditorLaunch {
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
    hostFonts: Array.isArray(hostFonts) ? hostFonts : [],
    hostBrushes: Array.isArray(hostBrushes) ? hostBrushes : [],
  };
}

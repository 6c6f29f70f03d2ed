import type { JsonObject } from '../services/webApi';
import type { LiveSession } from '../services/liveSessions';
import type { SketchStorage } from '../services/sketches';

export interface ReferencePicture {
  imageDataUrl: string;
  imageWidth: number;
  imageHeight: number;
}

/** What opens the editor screen. */
export interface EditorLaunch {
  width: number;
  height: number;
  sketchId: string | null;
  title: string;
  canvasData: string | null;
  storage: SketchStorage;
  reference?: ReferencePicture;
  /** Opened by joining someone else's live session. */
  isCollabGuest?: boolean;
  /** The live-session token the screen was opened with. */
  liveToken?: string | null;
  /** The session a join answered with; the editor follows it from the start. */
  initialLiveSession?: LiveSession | null;
  /** The host's fonts and brushes, which a guest uses instead of its own. */
  hostFonts?: JsonObject[];
  hostBrushes?: JsonObject[];
}

/** The editor is rebuilt from scratch whenever this changes. */
export function launchIdentity(launch: EditorLaunch): string {
  if (launch.liveToken) return `live-${launch.liveToken}`;
  if (launch.sketchId) return launch.sketchId;
  return `new-${launch.storage}-${launch.width}x${launch.height}-${launch.reference ? 'ref' : 'blank'}`;
}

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
  isCollabGuest?: boolean;
  liveToken?: string | null;
}

/** The editor is rebuilt from scratch whenever this changes. */
export function launchIdentity(launch: EditorLaunch): string {
  if (launch.liveToken) return `live-${launch.liveToken}`;
  if (launch.sketchId) return launch.sketchId;
  return `new-${launch.storage}-${launch.width}x${launch.height}-${launch.reference ? 'ref' : 'blank'}`;
}

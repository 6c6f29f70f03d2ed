// The editor's stamp and grain picture steps, apart from React so their rules can be
// followed in one place: what a file import changes in the definition, and how the
// processed picture is made from the source.
import type { DecodedPicture } from '../../engine/pictures';
import { seamlessPictureOffThread } from '../pictures/seamless';
import {
  isSupportedImageFile,
  isTiffName,
  loadImage,
  PictureError,
  readImageFile,
  rotateQuarterTurn,
} from '../pictures/stampImages';

export interface StampPicture {
  source: string;
  name: string;
  /** Whether `source` is already turned a quarter (a stored stamp is saved turned). */
  sourceTurned: boolean;
  processed: string;
  picture: DecodedPicture;
}

export interface GrainPhoto {
  source: string;
  name: string;
}

export interface ProcessedGrain {
  /** Names the picture: the photo's source, or it with the tile settings it was made seamless with. */
  processed: string;
  picture: DecodedPicture;
}

export const TILE_DEFAULTS = {
  grainTileScale: 100,
  grainTileRotate: 0,
  grainTileBorderOverlap: 50,
  grainTileMaskHardness: 50,
  grainTileMirrorOverlap: false,
  grainTilePyramidBlending: true,
};

function num(definition: Record<string, unknown>, field: string, fallback: number): number {
  const v = Number(definition[field]);
  return Number.isFinite(v) ? v : fallback;
}

/** The stamp's picture as it is drawn and saved: the source, turned when asked. */
export async function processStamp(source: string, sourceTurned: boolean, turned: boolean): Promise<{ processed: string; picture: DecodedPicture }> {
  // Going back from a turned source takes the three remaining quarters.
  const turns = ((turned ? 1 : 0) - (sourceTurned ? 1 : 0) + 4) % 4;
  let processed = source;
  for (let i = 0; i < turns; i++) processed = await rotateQuarterTurn(processed);
  return { processed, picture: await loadImage(processed) };
}

/** A stamp file read, turned when it is a TIFF, and the definition fields that come with it. */
export async function importStamp(
  file: File,
  definition: Record<string, unknown>,
): Promise<{ stamp: StampPicture; fields: Record<string, unknown> }> {
  if (!isSupportedImageFile(file)) throw new PictureError('Use a PNG, JPG, or TIF stamp image.');
  const source = await readImageFile(file);
  const turned = isTiffName(file.name);
  const { processed, picture } = await processStamp(source, false, turned);
  const spacing = num(definition, 'spacing', 0);
  return {
    stamp: { source, name: file.name, sourceTurned: false, processed, picture },
    fields: { tipShape: 'image', shapeRotation: 100, spacing: spacing > 0 ? spacing : 120, rotateStamp90: turned },
  };
}

/** A grain photo file read, with the definition fields an import resets. */
export async function importGrainPhoto(file: File, definition: Record<string, unknown>): Promise<{ photo: GrainPhoto; fields: Record<string, unknown> }> {
  if (!isSupportedImageFile(file)) throw new PictureError('Use a PNG, JPG, or TIF photo.');
  const source = await readImageFile(file);
  return {
    photo: { source, name: file.name },
    fields: { texture: 'grain', textureAmount: Math.max(num(definition, 'textureAmount', 100), 70), grainAutoRepeat: false, ...TILE_DEFAULTS },
  };
}

/** The tile settings the seamless step reads, as the definition holds them. */
export function tileOptions(definition: Record<string, unknown>) {
  return {
    scale: num(definition, 'grainTileScale', 100),
    rotate: num(definition, 'grainTileRotate', 0),
    borderOverlap: num(definition, 'grainTileBorderOverlap', 50),
    maskHardness: num(definition, 'grainTileMaskHardness', 50),
    mirrorOverlap: definition.grainTileMirrorOverlap === true,
    pyramidBlending: definition.grainTilePyramidBlending !== false,
  };
}

// A photo is decoded once; retuning its tile starts from the same pixels.
const decodedPhotos = new WeakMap<GrainPhoto, Promise<DecodedPicture>>();

function decodedPhoto(photo: GrainPhoto): Promise<DecodedPicture> {
  let decoded = decodedPhotos.get(photo);
  if (!decoded) {
    decoded = loadImage(photo.source);
    decodedPhotos.set(photo, decoded);
    decoded.catch(() => decodedPhotos.delete(photo));
  }
  return decoded;
}

export async function processGrain(photo: GrainPhoto, definition: Record<string, unknown>): Promise<ProcessedGrain> {
  const source = await decodedPhoto(photo);
  if (definition.grainAutoRepeat !== true) return { processed: photo.source, picture: source };
  const options = tileOptions(definition);
  return { processed: `${JSON.stringify(options)}${photo.source}`, picture: await seamlessPictureOffThread(source, options) };
}

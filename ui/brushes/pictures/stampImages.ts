// Stamp and grain pictures in the browser: files to data URLs, the quarter turn and the
// seamless tile (both done by the core on RGBA), and the tiling preview.
import { loadCore, type StampPicturesHandle } from '../../engine/coreModule';
import { blobToDataUrl, canvasFromPixels, decodeDataUrl, encodeCanvas, type DecodedPicture } from '../../engine/pictures';
import {
  declaredPictureSize,
  decodeTiffBytes,
  isSupportedImageFile,
  isTiffName,
  mediaTypeForName,
  PictureError,
  pictureSizeProblem,
} from './pictureFiles';

export { IMAGE_FILE_ACCEPT, isSupportedImageFile, isTiffName, PictureError } from './pictureFiles';

export interface SeamlessOptions {
  scale?: number;
  rotate?: number;
  borderOverlap?: number;
  maskHardness?: number;
  mirrorOverlap?: boolean;
  pyramidBlending?: boolean;
}

/** The message of a failure when it is one of ours, else the fallback. */
export function pictureMessage(failure: unknown, fallback: string): string {
  return failure instanceof PictureError ? failure.message : fallback;
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new PictureError('Failed to read stamp image.');
  }
}

/** A PNG or JPEG file unchanged as a data URL of its own type; a TIFF re-encoded as PNG. */
export async function readImageFile(file: File): Promise<string> {
  if (!isSupportedImageFile(file)) throw new PictureError('Use a PNG, JPG, or TIF stamp image.');
  if (isTiffName(file.name)) return decodeTiffFile(file);
  const bytes = await fileBytes(file);
  const declared = declaredPictureSize(bytes);
  const problem = declared && pictureSizeProblem(declared.width, declared.height);
  if (problem) throw new PictureError(problem);
  try {
    return await blobToDataUrl(new Blob([bytes as BlobPart], { type: mediaTypeForName(file.name) }));
  } catch {
    throw new PictureError('Failed to read stamp image.');
  }
}

export async function decodeTiffFile(file: File): Promise<string> {
  if (typeof OffscreenCanvas === 'undefined') throw new PictureError('TIF stamp images must be decoded in the browser.');
  const picture = decodeTiffBytes(await fileBytes(file), file.name);
  return rgbaToPng(picture.pixels, picture.width, picture.height, 'Could not create stamp image canvas.');
}

async function rgbaToPng(pixels: Uint8Array, width: number, height: number, noSurface: string): Promise<string> {
  let canvas: OffscreenCanvas;
  try {
    canvas = canvasFromPixels(pixels, width, height);
  } catch {
    throw new PictureError(noSurface);
  }
  try {
    return await blobToDataUrl(await encodeCanvas(canvas, 'image/png'));
  } catch {
    throw new PictureError(noSurface);
  }
}

/** Decodes a picture data URL to RGBA, refusing what is empty or too large to hold. */
export async function loadImage(dataUrl: string): Promise<DecodedPicture> {
  const picture = await decodeDataUrl(dataUrl);
  if (!picture) throw new PictureError('Failed to load stamp image.');
  const problem = pictureSizeProblem(picture.width, picture.height);
  if (problem) throw new PictureError(problem);
  return picture;
}

let pictures: StampPicturesHandle | null = null;

async function throughCore(dataUrl: string, noSurface: string, work: (p: StampPicturesHandle) => string): Promise<string> {
  const source = await loadImage(dataUrl);
  const core = await loadCore();
  pictures ??= new core.StampPictures();
  const staging = pictures.staging(source.width, source.height);
  if (!staging) throw new PictureError(noSurface);
  staging.set(source.pixels);
  const [width, height] = JSON.parse(work(pictures)) as [number, number];
  // Copied out at once: the next call reuses the core's memory.
  const out = pictures.pixels().slice(0, width * height * 4);
  return rgbaToPng(out, width, height, noSurface);
}

/** Turned a quarter clockwise inside the same frame. */
export function rotateQuarterTurn(dataUrl: string): Promise<string> {
  return throughCore(dataUrl, 'Could not rotate stamp image.', (p) => p.rotateQuarterTurn());
}

/**
 * The seamless tile of decoded pixels, as pixels: the editor only draws it, so it skips
 * the PNG round trip, which costs more than the tiling itself on a large photo.
 */
export async function seamlessPicture(source: DecodedPicture, options: SeamlessOptions): Promise<DecodedPicture> {
  const core = await loadCore();
  pictures ??= new core.StampPictures();
  const staging = pictures.staging(source.width, source.height);
  if (!staging) throw new PictureError('Could not create seamless texture canvas.');
  staging.set(source.pixels);
  const [width, height] = JSON.parse(pictures.makeSeamless(JSON.stringify(options))) as [number, number];
  return { width, height, pixels: new Uint8ClampedArray(pictures.pixels().slice(0, width * height * 4)) };
}

/** A tile whose opposite edges meet without a seam. */
export function makeSeamlessTexture(dataUrl: string, options: SeamlessOptions): Promise<string> {
  return throughCore(dataUrl, 'Could not create seamless texture canvas.', (p) => p.makeSeamless(JSON.stringify(options)));
}

/** The tiling preview: background, then the picture repeated at the zoom and pan. */
export function drawTiledTexture(
  target: CanvasRenderingContext2D,
  width: number,
  height: number,
  image: CanvasImageSource,
  imageWidth: number,
  imageHeight: number,
  zoom: number,
  panX: number,
  panY: number,
  background = '#f5f5f5',
): void {
  target.clearRect(0, 0, width, height);
  target.fillStyle = background;
  target.fillRect(0, 0, width, height);
  const u = Math.max(8, imageWidth * zoom);
  const v = Math.max(8, imageHeight * zoom);
  const columns = Math.ceil(width / u) + 2;
  const rows = Math.ceil(height / v) + 2;
  const firstColumn = Math.floor(-panX / u) - 1;
  const firstRow = Math.floor(-panY / v) - 1;
  for (let row = firstRow; row < firstRow + rows; row++) {
    for (let column = firstColumn; column < firstColumn + columns; column++) {
      target.drawImage(image, panX + column * u, panY + row * v, u, v);
    }
  }
}

/** A decoded picture as something a 2D context can draw. */
export function pictureCanvas(picture: DecodedPicture): OffscreenCanvas {
  return canvasFromPixels(new Uint8Array(picture.pixels.buffer, picture.pixels.byteOffset, picture.pixels.byteLength), picture.width, picture.height);
}

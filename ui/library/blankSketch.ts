// The document and thumbnail of a sketch that has just been created, made
// with a 2D canvas. The engine will take this over; until then this is the
// smallest valid sketch document: a white background layer, or a reference
// picture over a transparent one.
import type { ReferencePicture } from './editorLaunch';

export interface NewSketchContent {
  canvasJson: string;
  thumbnail: string;
}

const THUMBNAIL_WIDTH = 320;

function canvasOf(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Could not create a canvas.');
  return [canvas, context];
}

/** Cover fit: the picture fills the canvas, centred, cropped on one axis. */
export function coverPlacement(width: number, height: number, picture: { imageWidth: number; imageHeight: number }) {
  const scale = Math.max(width / picture.imageWidth, height / picture.imageHeight);
  const placedWidth = picture.imageWidth * scale;
  const placedHeight = picture.imageHeight * scale;
  return { x: (width - placedWidth) / 2, y: (height - placedHeight) / 2, width: placedWidth, height: placedHeight };
}

function layer(id: string, name: string, data: string, flags: { isBackground: boolean; isReference: boolean }) {
  return { id, name, visible: true, opacity: 100, ...flags, isText: false, isShape: false, data };
}

async function decode(dataUrl: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  return image;
}

export async function createNewSketchContent(
  width: number,
  height: number,
  reference?: ReferencePicture,
): Promise<NewSketchContent> {
  const [canvas, context] = canvasOf(width, height);
  const thumbHeight = Math.max(1, Math.round((THUMBNAIL_WIDTH * height) / width));
  const [thumb, thumbContext] = canvasOf(THUMBNAIL_WIDTH, thumbHeight);
  thumbContext.fillStyle = '#ffffff';
  thumbContext.fillRect(0, 0, THUMBNAIL_WIDTH, thumbHeight);

  let layers;
  if (reference) {
    const placement = coverPlacement(width, height, reference);
    const picture = await decode(reference.imageDataUrl);
    context.drawImage(picture, placement.x, placement.y, placement.width, placement.height);
    const referenceData = canvas.toDataURL('image/png');
    thumbContext.drawImage(canvas, 0, 0, THUMBNAIL_WIDTH, thumbHeight);
    context.clearRect(0, 0, width, height);
    layers = [
      {
        ...layer('layer-1', 'Reference', referenceData, { isBackground: false, isReference: true }),
        referenceImage: { dataUrl: reference.imageDataUrl, ...placement },
      },
      layer('layer-2', 'Background', canvas.toDataURL('image/png'), { isBackground: true, isReference: false }),
    ];
  } else {
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    layers = [layer('layer-1', 'Background', canvas.toDataURL('image/png'), { isBackground: true, isReference: false })];
  }
  return {
    canvasJson: JSON.stringify({ __v: 1, layers }),
    thumbnail: thumb.toDataURL('image/jpeg', 0.6),
  };
}

// Blends layer textures onto the display canvas with WebGL2. The layers'
// rasters in wasm memory are the master copy; textures follow them by uploads.

export const WEBGL2_UNAVAILABLE = 'WebGL2 is not available — GPU canvas cannot start.';

const VERTEX_SHADER = `#version 300 es
layout(location = 0) in vec2 aPos;
uniform mat3 uTransform;
out vec2 vUv;
void main() {
  vUv = aPos;
  vec3 p = uTransform * vec3(aPos, 1.0);
  gl_Position = vec4(p.xy, 0.0, 1.0);
}`;

const FRAGMENT_SHADER = `#version 300 es
precision highp float;
in vec2 vUv;
uniform sampler2D uTexture;
uniform float uOpacity;
out vec4 outColor;
void main() {
  outColor = texture(uTexture, vUv) * uOpacity;
}`;

// The page under a transparent document: 16-pixel cells, grey where the
// cell's column and row (counted from the document's corner) differ in parity.
const CHECKER_SHADER = `#version 300 es
precision highp float;
uniform vec2 uCorner;
uniform float uCell;
out vec4 outColor;
void main() {
  vec2 cell = floor((vec2(gl_FragCoord.x, -gl_FragCoord.y) - uCorner) / uCell);
  if (mod(cell.x + cell.y, 2.0) < 0.5) discard;
  outColor = vec4(vec3(212.0 / 255.0), 1.0);
}`;

/** One texture of a layer; a layer wider or taller than the GPU allows has several. */
interface TexturePiece {
  texture: WebGLTexture;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Level 0 changed since the reduced levels were last made. */
  mipStale: boolean;
  /** Sampling from the reduced levels (the display is zoomed out). */
  mipmapped: boolean;
}

/**
 * Below this many screen pixels per texel a single bilinear sample skips
 * texels: thin lines break into dots or vanish. Such views sample reduced
 * copies (mip levels) of the layer instead.
 */
const MIPMAP_BELOW = 0.5;

export interface LayerHandle {
  pieces: TexturePiece[];
  width: number;
  height: number;
}

export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
  dpr: number;
}

export interface CompositeLayer {
  handle: LayerHandle;
  visible: boolean;
  opacity: number; // 0..1
}

export interface CompositorOptions {
  /** Caps the texture size below the GPU's own limit (tests use it to force splitting). */
  maxTextureSize?: number;
  /**
   * The display has no alpha: where the document is transparent it shows a
   * white page with a grey checkerboard of 16 CSS pixels, drawn here, and
   * white outside the document. In software GL the browser composites an
   * opaque canvas at a good deal less cost than a transparent one.
   */
  opaqueDisplay?: boolean;
}

/** A rectangle of the document, in document pixels. */
export interface DocumentRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class LayerCompositor {
  private readonly gl: WebGL2RenderingContext;
  private readonly program: WebGLProgram;
  private readonly vao: WebGLVertexArrayObject;
  private readonly buffer: WebGLBuffer;
  private readonly uTransform: WebGLUniformLocation | null;
  private readonly uOpacity: WebGLUniformLocation | null;
  private readonly maxTextureSize: number;
  private readonly checker: { program: WebGLProgram; uTransform: WebGLUniformLocation | null; uCorner: WebGLUniformLocation | null; uCell: WebGLUniformLocation | null } | null;

  constructor(
    private readonly canvas: HTMLCanvasElement | OffscreenCanvas,
    options: CompositorOptions = {},
  ) {
    const opaqueDisplay = !!options.opaqueDisplay;
    const gl = canvas.getContext('webgl2', {
      alpha: !opaqueDisplay,
      antialias: false,
      premultipliedAlpha: true,
      preserveDrawingBuffer: true,
    }) as WebGL2RenderingContext | null;
    if (!gl) throw new Error(WEBGL2_UNAVAILABLE);
    this.gl = gl;
    const gpuMax = gl.getParameter(gl.MAX_TEXTURE_SIZE) as number;
    this.maxTextureSize = Math.max(1, Math.min(gpuMax, options.maxTextureSize ?? gpuMax));

    const program = link(gl, VERTEX_SHADER, FRAGMENT_SHADER);
    this.program = program;
    if (opaqueDisplay) {
      const checker = link(gl, VERTEX_SHADER, CHECKER_SHADER);
      this.checker = {
        program: checker,
        uTransform: gl.getUniformLocation(checker, 'uTransform'),
        uCorner: gl.getUniformLocation(checker, 'uCorner'),
        uCell: gl.getUniformLocation(checker, 'uCell'),
      };
    } else {
      this.checker = null;
    }
    this.uTransform = gl.getUniformLocation(program, 'uTransform');
    this.uOpacity = gl.getUniformLocation(program, 'uOpacity');

    this.vao = gl.createVertexArray();
    this.buffer = gl.createBuffer();
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

    gl.useProgram(program);
    gl.uniform1i(gl.getUniformLocation(program, 'uTexture'), 0);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  }

  createLayer(width: number, height: number): LayerHandle {
    const gl = this.gl;
    const pieces: TexturePiece[] = [];
    const max = this.maxTextureSize;
    for (let y = 0; y < Math.max(1, height); y += max) {
      for (let x = 0; x < Math.max(1, width); x += max) {
        const w = Math.max(1, Math.min(max, width - x));
        const h = Math.max(1, Math.min(max, height - y));
        const texture = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, texture);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        // Mutable storage: the reduced levels take memory only once a
        // zoomed-out view first needs them.
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
        pieces.push({ texture, x, y, width: w, height: h, mipStale: true, mipmapped: false });
      }
    }
    return { pieces, width, height };
  }

  deleteLayer(handle: LayerHandle): void {
    for (const piece of handle.pieces) this.gl.deleteTexture(piece.texture);
    handle.pieces = [];
  }

  /** Replaces the whole texture from a raster of the layer's size (RGBA bytes, or a canvas). */
  uploadFull(handle: LayerHandle, source: Uint8Array | TexImageSource): void {
    const gl = this.gl;
    if (source instanceof Uint8Array) {
      if (source.length < handle.width * handle.height * 4) return;
      this.uploadPieces(handle, source, 0, 0, handle.width, handle.height);
      return;
    }
    const single = handle.pieces.length === 1 ? handle.pieces[0] : undefined;
    if (single) {
      gl.bindTexture(gl.TEXTURE_2D, single.texture);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, source);
      single.mipStale = true;
      return;
    }
    // A canvas source over split textures: read it once into bytes.
    const scratch = new OffscreenCanvas(handle.width, handle.height);
    const ctx = scratch.getContext('2d');
    if (!ctx) return;
    ctx.drawImage(source as CanvasImageSource, 0, 0);
    const bytes = new Uint8Array(ctx.getImageData(0, 0, handle.width, handle.height).data.buffer);
    this.uploadPieces(handle, bytes, 0, 0, handle.width, handle.height);
  }

  uploadRectPixels(
    handle: LayerHandle,
    pixels: ArrayBufferView | ImageData,
    x: number,
    y: number,
    width: number,
    height: number,
  ): void {
    const rx = Math.max(0, Math.trunc(x));
    const ry = Math.max(0, Math.trunc(y));
    const rw = Math.min(Math.trunc(width), handle.width - rx);
    const rh = Math.min(Math.trunc(height), handle.height - ry);
    if (!(rw > 0) || !(rh > 0)) return;
    const bytes =
      pixels instanceof ImageData
        ? new Uint8Array(pixels.data.buffer, pixels.data.byteOffset, pixels.data.byteLength)
        : new Uint8Array(pixels.buffer, pixels.byteOffset, pixels.byteLength);
    if (bytes.length < rw * rh * 4) return;
    this.uploadPieces(handle, bytes, rx, ry, rw, rh);
  }

  /** Writes a packed block at (x, y) of the layer into every texture piece it meets. */
  private uploadPieces(handle: LayerHandle, bytes: Uint8Array, x: number, y: number, w: number, h: number): void {
    const gl = this.gl;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    for (const piece of handle.pieces) {
      const left = Math.max(x, piece.x);
      const top = Math.max(y, piece.y);
      const right = Math.min(x + w, piece.x + piece.width);
      const bottom = Math.min(y + h, piece.y + piece.height);
      if (right <= left || bottom <= top) continue;
      const partial = left !== x || top !== y || right - left !== w;
      gl.pixelStorei(gl.UNPACK_ROW_LENGTH, partial ? w : 0);
      gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, left - x);
      gl.pixelStorei(gl.UNPACK_SKIP_ROWS, top - y);
      gl.bindTexture(gl.TEXTURE_2D, piece.texture);
      piece.mipStale = true;
      gl.texSubImage2D(
        gl.TEXTURE_2D,
        0,
        left - piece.x,
        top - piece.y,
        right - left,
        bottom - top,
        gl.RGBA,
        gl.UNSIGNED_BYTE,
        bytes,
      );
    }
    gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
    gl.pixelStorei(gl.UNPACK_SKIP_PIXELS, 0);
    gl.pixelStorei(gl.UNPACK_SKIP_ROWS, 0);
  }

  render(
    layers: readonly CompositeLayer[],
    view: ViewTransform,
    documentSize: { width: number; height: number },
    opaqueBackground = false,
    region: DocumentRegion | null = null,
  ): void {
    const gl = this.gl;
    const wc = this.canvas.width;
    const hc = this.canvas.height;
    gl.viewport(0, 0, wc, hc);
    const unit = view.scale * view.dpr;
    const ox = view.x * view.dpr;
    const oy = view.y * view.dpr;
    // The drawing buffer is preserved, so a region redraw leaves the rest of
    // the last frame in place: a stroke frame costs its tiles, not the sketch.
    let clip = { left: 0, top: 0, right: wc, bottom: hc };
    if (region) {
      clip = {
        left: Math.max(0, Math.floor(ox + region.x * unit)),
        top: Math.max(0, Math.floor(oy + region.y * unit)),
        right: Math.min(wc, Math.ceil(ox + (region.x + region.width) * unit)),
        bottom: Math.min(hc, Math.ceil(oy + (region.y + region.height) * unit)),
      };
      if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    }
    gl.enable(gl.SCISSOR_TEST);
    this.scissor(clip);
    if (this.checker) gl.clearColor(1, 1, 1, 1);
    else gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.bindVertexArray(this.vao);
    if (this.checker && !opaqueBackground) {
      const { program, uTransform, uCorner, uCell } = this.checker;
      gl.useProgram(program);
      gl.uniformMatrix3fv(uTransform, false, quadTransform(ox, oy, documentSize.width * unit, documentSize.height * unit, wc, hc));
      // Fragment rows count up from the bottom; the corner is kept in "minus y" terms to match.
      gl.uniform2f(uCorner, ox, oy - hc);
      gl.uniform1f(uCell, 16 * view.dpr);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    } else if (opaqueBackground && !this.checker) {
      // White goes under the document only: a display larger than the
      // document keeps the page around it transparent. Edges follow the
      // rasteriser's pixel-centre rule so white and layers meet exactly.
      const page = {
        left: Math.max(clip.left, Math.ceil(ox - 0.5)),
        top: Math.max(clip.top, Math.ceil(oy - 0.5)),
        right: Math.min(clip.right, Math.ceil(ox + documentSize.width * unit - 0.5)),
        bottom: Math.min(clip.bottom, Math.ceil(oy + documentSize.height * unit - 0.5)),
      };
      if (page.right > page.left && page.bottom > page.top) {
        this.scissor(page);
        gl.clearColor(1, 1, 1, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        this.scissor(clip);
      }
    }
    gl.useProgram(this.program);
    gl.activeTexture(gl.TEXTURE0);
    for (const layer of layers) {
      if (!layer.visible || layer.opacity <= 0) continue;
      gl.uniform1f(this.uOpacity, layer.opacity);
      // Document pixels per texel: 1 unless a texture differs from the document size.
      const sx = (documentSize.width * unit) / Math.max(1, layer.handle.width);
      const sy = (documentSize.height * unit) / Math.max(1, layer.handle.height);
      const reduced = Math.min(sx, sy) < MIPMAP_BELOW;
      for (const piece of layer.handle.pieces) {
        // Each piece covers its own part of the document rectangle.
        const px = ox + piece.x * sx;
        const py = oy + piece.y * sy;
        const w = piece.width * sx;
        const h = piece.height * sy;
        gl.uniformMatrix3fv(this.uTransform, false, quadTransform(px, py, w, h, wc, hc));
        gl.bindTexture(gl.TEXTURE_2D, piece.texture);
        this.sampleReduced(piece, reduced);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      }
    }
    gl.disable(gl.SCISSOR_TEST);
    gl.flush();
  }

  /**
   * The layers flattened over white at `width` × `height` (top row first,
   * opaque RGBA), read back from the GPU: the textures already hold every
   * layer and their reduced levels, where flattening the full-size rasters
   * on the page takes seconds for a large sketch. Null when the context is
   * gone.
   */
  renderPreview(layers: readonly CompositeLayer[], width: number, height: number): Uint8Array | null {
    const gl = this.gl;
    if (gl.isContextLost() || width < 1 || height < 1) return null;
    const target = gl.createTexture();
    const framebuffer = gl.createFramebuffer();
    try {
      gl.bindTexture(gl.TEXTURE_2D, target);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) return null;
      gl.viewport(0, 0, width, height);
      gl.disable(gl.SCISSOR_TEST);
      gl.clearColor(1, 1, 1, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.bindVertexArray(this.vao);
      gl.useProgram(this.program);
      gl.activeTexture(gl.TEXTURE0);
      for (const layer of layers) {
        if (!layer.visible || layer.opacity <= 0) continue;
        gl.uniform1f(this.uOpacity, layer.opacity);
        const sx = width / Math.max(1, layer.handle.width);
        const sy = height / Math.max(1, layer.handle.height);
        const reduced = Math.min(sx, sy) < MIPMAP_BELOW;
        for (const piece of layer.handle.pieces) {
          // Clip space is drawn top row last here, so the rows read back top row first.
          const transform = quadTransform(piece.x * sx, piece.y * sy, piece.width * sx, piece.height * sy, width, height);
          transform[4] = -(transform[4] as number);
          transform[7] = -(transform[7] as number);
          gl.uniformMatrix3fv(this.uTransform, false, transform);
          gl.bindTexture(gl.TEXTURE_2D, piece.texture);
          this.sampleReduced(piece, reduced);
          gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        }
      }
      const out = new Uint8Array(width * height * 4);
      gl.pixelStorei(gl.PACK_ALIGNMENT, 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return out;
    } finally {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.deleteFramebuffer(framebuffer);
      gl.deleteTexture(target);
      gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    }
  }

  /**
   * Chooses between level 0 and the reduced levels for the bound texture,
   * remaking the reduced levels first when level 0 changed since. At 50 %
   * and above only level 0 is read, so strokes there never pay for them.
   */
  private sampleReduced(piece: TexturePiece, reduced: boolean): void {
    const gl = this.gl;
    if (reduced && piece.mipStale) {
      gl.generateMipmap(gl.TEXTURE_2D);
      piece.mipStale = false;
    }
    if (reduced === piece.mipmapped) return;
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, reduced ? gl.LINEAR_MIPMAP_LINEAR : gl.LINEAR);
    piece.mipmapped = reduced;
  }

  /** Sizes the drawing buffer; whether it changed (a changed buffer starts out cleared). */
  resizeDisplay(width: number, height: number, dpr: number): boolean {
    const w = Math.max(1, Math.round(width * dpr));
    const h = Math.max(1, Math.round(height * dpr));
    const changed = this.canvas.width !== w || this.canvas.height !== h;
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
    return changed;
  }

  private scissor(rect: { left: number; top: number; right: number; bottom: number }): void {
    this.gl.scissor(rect.left, this.canvas.height - rect.bottom, rect.right - rect.left, rect.bottom - rect.top);
  }

  destroy(): void {
    const gl = this.gl;
    gl.bindVertexArray(null);
    gl.bindBuffer(gl.ARRAY_BUFFER, null);
    gl.useProgram(null);
    gl.deleteVertexArray(this.vao);
    gl.deleteBuffer(this.buffer);
    gl.deleteProgram(this.program);
    if (this.checker) gl.deleteProgram(this.checker.program);
    // The drawing buffer is the one GPU allocation left; the element may outlive us.
    this.canvas.width = 1;
    this.canvas.height = 1;
  }
}

/** Maps the unit quad onto the device rectangle (x, y, w, h) of a wc × hc display, y down. */
function quadTransform(x: number, y: number, w: number, h: number, wc: number, hc: number): Float32Array {
  return new Float32Array([(2 * w) / wc, 0, 0, 0, (-2 * h) / hc, 0, (2 * x) / wc - 1, 1 - (2 * y) / hc, 1]);
}

function link(gl: WebGL2RenderingContext, vertex: string, fragment: string): WebGLProgram {
  const program = gl.createProgram();
  const vs = compile(gl, gl.VERTEX_SHADER, vertex);
  const fs = compile(gl, gl.FRAGMENT_SHADER, fragment);
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? '';
    gl.deleteProgram(program);
    throw new Error(`Program link failed: ${log}`);
  }
  return program;
}

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader {
  const shader = gl.createShader(type);
  if (!shader) throw new Error('Shader compile failed: ');
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader) ?? '';
    gl.deleteShader(shader);
    throw new Error(`Shader compile failed: ${log}`);
  }
  return shader;
}

// The upload form: a font file checked by name, size and the browser's own font parser
// before anything is stored.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Banner } from '../../hub/parts';
import { checkFontBytes, fontFileError, fontNameFromFile, FONT_ACCEPT, FONT_LIMIT_TEXT } from '../fontFile';
import { saveUserFont, STYLE_REQUIRED, NAME_REQUIRED } from '../fontLibrary';
import { FONT_STYLES, type FontStyle } from '../fontRecords';
import { FontPreview } from './FontPreview';

const MIME: Record<string, string> = { ttf: 'font/ttf', otf: 'font/otf', woff: 'font/woff', woff2: 'font/woff2' };

function readDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('unreadable')));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable'));
    reader.readAsDataURL(blob);
  });
}

/**
 * The file as an inline font. The type comes from the ending the file check accepted, not
 * from what the system guesses, so the stored URL always names a font type.
 */
async function fontDataUrl(file: File): Promise<{ url: string; bytes: ArrayBuffer }> {
  let bytes: ArrayBuffer;
  let url: string;
  try {
    bytes = await file.arrayBuffer();
    const ending = file.name.slice(file.name.lastIndexOf('.') + 1).toLowerCase();
    url = await readDataUrl(new Blob([bytes], { type: MIME[ending] ?? 'font/ttf' }));
  } catch {
    throw new Error('Could not read font file.');
  }
  return { url, bytes };
}

export function UploadFont({ onUploaded }: { onUploaded: () => void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [style, setStyle] = useState<FontStyle | null>(null);
  const [file, setFile] = useState<File | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const preview = useRef<string | null>(null);

  const showPreview = (url: string | null) => {
    if (preview.current) URL.revokeObjectURL(preview.current);
    preview.current = url;
    setPreviewUrl(url);
  };
  useEffect(() => () => void (preview.current && URL.revokeObjectURL(preview.current)), []);

  const choose = async (chosen: File | undefined) => {
    if (!chosen) return;
    const problem = fontFileError(chosen);
    if (problem) return setError(problem);
    try {
      await checkFontBytes(await chosen.arrayBuffer());
    } catch (e) {
      return setError(e instanceof Error ? e.message : 'Could not read font file.');
    }
    setError(null);
    setFile(chosen);
    showPreview(URL.createObjectURL(chosen));
    if (!name.trim()) setName(fontNameFromFile(chosen.name));
  };

  const clearFile = () => {
    setFile(null);
    showPreview(null);
    if (input.current) input.current.value = '';
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (uploading) return;
    if (!file) return setError('Choose a font file to upload.');
    const problem = fontFileError(file);
    if (problem) return setError(problem);
    if (!name.trim()) return setError(NAME_REQUIRED);
    if (!style) return setError(STYLE_REQUIRED);
    setUploading(true);
    setError(null);
    try {
      const { url, bytes } = await fontDataUrl(file);
      // The file may have changed on disk since it was chosen.
      await checkFontBytes(bytes);
      const result = await saveUserFont({
        name: name.trim() || fontNameFromFile(file.name),
        description,
        fontStyle: style,
        fileUrl: url,
        fileKey: `desktop-${crypto.randomUUID()}`,
        fileName: file.name,
      });
      if ('error' in result) return setError(result.error);
      setName('');
      setDescription('');
      setStyle(null);
      clearFile();
      onUploaded();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Could not upload font.');
    } finally {
      setUploading(false);
    }
  };

  const openPicker = () => input.current?.click();

  return (
    <section className="max-w-2xl">
      <h2 className="text-lg font-semibold">Upload a font</h2>
      <p className="mb-4 text-sm text-neutral-500">
        Add a .ttf, .otf, .woff, or .woff2 file up to {FONT_LIMIT_TEXT}. It will be saved to your library and can be shared with the community.
      </p>
      {error && <Banner text={error} />}
      <form onSubmit={(e) => void submit(e)} className="flex flex-col gap-4" noValidate>
        <label className="flex flex-col gap-1 text-sm font-medium">
          Name
          <input
            value={name}
            onChange={(e) => setName(e.target.value)}
            placeholder="My Font"
            className="rounded-lg border border-neutral-200 bg-white px-3 py-2 font-normal"
          />
        </label>
        <label className="flex flex-col gap-1 text-sm font-medium">
          Description
          <textarea
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            placeholder="Optional notes about this font"
            rows={2}
            className="rounded-lg border border-neutral-200 bg-white px-3 py-2 font-normal"
          />
        </label>
        <div className="flex flex-col gap-1 text-sm">
          <span className="font-medium">Style</span>
          <span className="text-neutral-500">Is this a serif, sans serif, or decorative font?</span>
          <div role="radiogroup" aria-label="Font style" className="flex w-fit gap-1 rounded-lg bg-neutral-200/60 p-1">
            {FONT_STYLES.map((s) => (
              <button
                key={s.id}
                type="button"
                role="radio"
                aria-checked={style === s.id}
                onClick={() => setStyle(s.id)}
                className={`rounded-md px-3 py-1 ${style === s.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
              >
                {s.label}
              </button>
            ))}
          </div>
        </div>
        <div className="flex flex-col gap-1 text-sm">
          <span className="font-medium" id="font-file-label">
            Font file
          </span>
          <div
            role="button"
            tabIndex={0}
            aria-labelledby="font-file-label"
            onClick={openPicker}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                openPicker();
              }
            }}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              void choose(e.dataTransfer.files[0]);
            }}
            className="cursor-pointer rounded-xl border border-dashed border-neutral-300 bg-white px-4 py-6 text-center"
          >
            <p className="font-medium">{file ? file.name : 'Drop your font here'}</p>
            <p className="text-neutral-500">
              or <em>browse files</em> · TTF, OTF, WOFF, WOFF2 · up to {FONT_LIMIT_TEXT}
            </p>
          </div>
          <input
            ref={input}
            type="file"
            accept={FONT_ACCEPT}
            className="hidden"
            data-testid="font-file-input"
            onChange={(e) => void choose(e.target.files?.[0])}
          />
          {file && (
            <button type="button" onClick={clearFile} className="w-fit text-xs text-neutral-500 underline">
              Remove file
            </button>
          )}
        </div>
        {file && previewUrl && (
          <div className="flex flex-col gap-1 rounded-xl border border-neutral-200 bg-white p-3 text-sm">
            <span className="font-medium">Preview</span>
            <FontPreview name={name} fileUrl={previewUrl} lazy={false} />
          </div>
        )}
        <button
          type="submit"
          disabled={!file || uploading}
          className="w-fit rounded-lg bg-black px-4 py-2 text-sm font-medium text-white disabled:opacity-50"
        >
          {uploading ? 'Uploading…' : 'Upload font'}
        </button>
      </form>
    </section>
  );
}

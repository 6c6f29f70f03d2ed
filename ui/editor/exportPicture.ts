// Export of the flattened sketch: through the host's save dialog and
// `save_file` in the desktop app, as a browser download elsewhere.
import type { ExportFormat } from '../engine';
import { invoke, isDesktopHost } from '../services/bridge';

export const EXPORT_FORMATS: Array<{ format: ExportFormat; label: string; note: string; filter: string }> = [
  { format: 'png', label: 'PNG', note: 'Lossless', filter: 'PNG image' },
  { format: 'jpeg', label: 'JPEG', note: 'Compressed', filter: 'JPEG image' },
  { format: 'webp', label: 'WebP', note: 'Modern', filter: 'WebP image' },
];

export function exportExtension(format: ExportFormat): string {
  return format === 'jpeg' ? 'jpg' : format;
}

export function exportFileName(title: string, format: ExportFormat): string {
  return `${title.trim() || 'sketch'}.${exportExtension(format)}`;
}

export async function savePicture(blob: Blob, title: string, format: ExportFormat): Promise<void> {
  const name = exportFileName(title, format);
  if (!isDesktopHost()) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
    return;
  }
  const filter = EXPORT_FORMATS.find((f) => f.format === format)?.filter ?? 'Image';
  const path = await invoke<string | null>('dialog_save', {
    defaultPath: name,
    filters: [{ name: filter, extensions: [exportExtension(format)] }],
  });
  if (!path) return;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke('save_file', { path, data: Array.from(bytes) });
}

import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../components/Dialog';
import type { AccountApi } from '../services/account';
import { attachmentFileError, FEEDBACK_TITLE_MAX } from './accountRules';

export type SupportKind = 'bug' | 'feedback';
type Severity = 'low' | 'medium' | 'high';

const TEXTS = {
  bug: {
    heading: 'Report a bug',
    intro: "Describe what happened and we'll look into it.",
    placeholder: 'What went wrong? What were you doing when it happened?',
    preview: 'Bug report attachment preview',
    submit: 'Submit report',
    thanks: 'Thanks for the report!',
    thanksText: "We'll look into it as soon as possible.",
  },
  feedback: {
    heading: 'Give feedback',
    intro: 'Share ideas, suggestions, or anything we could do better.',
    placeholder: 'Tell us more — features you’d like, improvements, or general thoughts.',
    preview: 'Feedback attachment preview',
    submit: 'Submit feedback',
    thanks: 'Thanks for the feedback!',
    thanksText: 'We appreciate you taking the time to share your thoughts.',
  },
} as const;

const SEVERITIES: ReadonlyArray<{ value: Severity; label: string; tint: string }> = [
  { value: 'low', label: 'Low', tint: 'bg-green-100 border-green-600 text-green-900' },
  { value: 'medium', label: 'Medium', tint: 'bg-yellow-100 border-yellow-600 text-yellow-900' },
  { value: 'high', label: 'High', tint: 'bg-red-100 border-red-600 text-red-900' },
];

export interface SupportDialogProps {
  kind: SupportKind;
  email: string;
  account: Pick<AccountApi, 'submitBugReport' | 'submitFeedback'>;
  onClose: () => void;
}

export function SupportDialog({ kind, email, account, onClose }: SupportDialogProps) {
  const t = TEXTS[kind];
  const [severity, setSeverity] = useState<Severity | null>(null);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [attachment, setAttachment] = useState<{ file: File; preview: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);

  const previewAddress = useRef<string | null>(null);
  const image = attachment?.file ?? null;
  const preview = attachment?.preview ?? null;

  const setImage = (file: File | null) => {
    if (previewAddress.current) URL.revokeObjectURL(previewAddress.current);
    previewAddress.current = file ? URL.createObjectURL(file) : null;
    setAttachment(file && previewAddress.current ? { file, preview: previewAddress.current } : null);
  };

  useEffect(
    () => () => {
      if (previewAddress.current) URL.revokeObjectURL(previewAddress.current);
    },
    [],
  );

  const ready = description.trim() !== '' && (kind === 'bug' ? severity !== null : title.trim() !== '');

  const choose = (file: File | undefined) => {
    setError(null);
    if (!file) return;
    const refused = attachmentFileError(file);
    if (refused) {
      setError(refused);
      setImage(null);
      if (chooser.current) chooser.current.value = '';
      return;
    }
    setImage(file);
  };

  const submit = async () => {
    setSending(true);
    setError(null);
    const form = {
      description,
      ...(kind === 'bug' ? { severity: severity ?? '' } : { title: title.trim() }),
      ...(email ? { userEmail: email } : {}),
      image,
    };
    const answer = kind === 'bug' ? await account.submitBugReport(form) : await account.submitFeedback(form);
    setSending(false);
    if (answer.error) setError(answer.error);
    else setDone(true);
  };

  return (
    <Dialog label={t.heading} onDismiss={onClose} className="max-w-lg">
      <div className="flex items-start justify-between">
        <div>
          <h2 className="text-lg font-semibold">{t.heading}</h2>
          {!done && <p className="text-sm text-neutral-600">{t.intro}</p>}
        </div>
        <button type="button" aria-label="Close" title="Close" onClick={onClose} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
          <i className="fi fi-rr-cross-small" />
        </button>
      </div>
      {done ? (
        <div className="mt-6 space-y-2 text-center">
          <i className="fi fi-rr-check text-3xl text-green-700" aria-hidden />
          <p className="font-semibold">{t.thanks}</p>
          <p className="text-sm text-neutral-600">{t.thanksText}</p>
          <button type="button" onClick={onClose} className="mt-2 rounded-lg bg-neutral-900 px-4 py-2 text-sm text-white">
            Done
          </button>
        </div>
      ) : (
        <form
          className="mt-4 space-y-4"
          onSubmit={(event) => {
            event.preventDefault();
            if (ready && !sending) void submit();
          }}
        >
          {kind === 'bug' ? (
            <div role="group" aria-label="Severity" className="space-y-1">
              <p className="text-sm font-medium">Severity</p>
              <div className="flex gap-2">
                {SEVERITIES.map((s) => (
                  <button key={s.value} type="button" aria-pressed={severity === s.value} onClick={() => setSeverity(s.value)} className={`rounded-lg border px-3 py-1 text-sm ${severity === s.value ? s.tint : 'border-neutral-300'}`}>
                    {s.label}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <div className="space-y-1">
              <label htmlFor="support-title" className="text-sm font-medium">
                Title
              </label>
              <input id="support-title" autoFocus required maxLength={FEEDBACK_TITLE_MAX} value={title} placeholder="What's this about?" onChange={(e) => setTitle(e.target.value)} className="w-full rounded-lg border border-neutral-300 px-3 py-2 text-sm" />
            </div>
          )}
          <textarea
            aria-label="Description"
            autoFocus={kind === 'bug'}
            required
            rows={5}
            value={description}
            placeholder={t.placeholder}
            onChange={(e) => setDescription(e.target.value)}
            className="w-full rounded-lg border border-neutral-300 px-3 py-2 text-sm"
          />
          <div className="space-y-1">
            <p className="text-sm font-medium">
              Attach an image <span className="font-normal text-neutral-600">(optional)</span>
            </p>
            <div className="flex items-center gap-2 text-sm">
              <input ref={chooser} type="file" accept="image/*" className="hidden" aria-label="Attachment file" onChange={(e) => choose(e.target.files?.[0])} />
              <button type="button" onClick={() => chooser.current?.click()} className="rounded-lg border border-neutral-300 px-3 py-1">
                Choose file
              </button>
              <span className="truncate text-neutral-600">{image ? image.name : 'No file chosen'}</span>
              {image && (
                <button
                  type="button"
                  onClick={() => {
                    setImage(null);
                    if (chooser.current) chooser.current.value = '';
                  }}
                  className="text-red-700"
                >
                  Remove
                </button>
              )}
            </div>
            <p className="text-xs text-neutral-600">PNG, JPG, or GIF up to 5 MB.</p>
            {preview && <img src={preview} alt={t.preview} className="max-h-40 rounded-lg border border-neutral-200" />}
          </div>
          {error && (
            <p role="alert" className="text-sm text-red-700">
              {error}
            </p>
          )}
          <button type="submit" disabled={!ready || sending} className="rounded-lg bg-neutral-900 px-4 py-2 text-sm text-white disabled:opacity-50">
            {sending ? 'Sending…' : t.submit}
          </button>
        </form>
      )}
    </Dialog>
  );
}

// Small pieces every hub's tabs share: avatars, author names, counts, banners and empty states.
import { formatCount, initialsOf, isOfficialName } from '../brushes/brushRecords';

export const buttonClass =
  'rounded-lg border border-neutral-200 px-2.5 py-1 text-xs font-medium hover:bg-neutral-100 disabled:cursor-default disabled:opacity-50';

export function plural(n: number, one: string, many: string) {
  return `${n} ${n === 1 ? one : many}`;
}

/** The backend's message carried by a mutation's result record, if it failed. */
export function errorOf(result: object): string | null {
  return 'error' in result && typeof result.error === 'string' && result.error ? result.error : null;
}

export function Avatar({ url, name }: { url: string | null; name: string }) {
  return url ? (
    <img src={url} alt="" className="size-6 shrink-0 rounded-full object-cover" referrerPolicy="no-referrer" />
  ) : (
    <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-neutral-200 text-[10px] font-semibold">
      {initialsOf(name)}
    </span>
  );
}

/** An author's name; the official account's carries its star. */
export function AuthorName({ name, className }: { name: string; className?: string }) {
  return (
    <span className={`inline-flex min-w-0 items-center gap-1 ${className ?? ''}`}>
      <span className="truncate">{name}</span>
      {isOfficialName(name) && (
        <i className="fi fi-rr-star text-[10px] text-amber-500" role="img" aria-label="Official Pennymoth account" />
      )}
    </span>
  );
}

export function Counts({ hearts, downloads }: { hearts: number; downloads: number }) {
  return (
    <span className="inline-flex items-center gap-3 text-xs text-neutral-500">
      <span className="inline-flex items-center gap-1" aria-label={`${hearts} likes`}>
        <i className="fi fi-rr-heart" aria-hidden /> {formatCount(hearts)}
      </span>
      <span className="inline-flex items-center gap-1" aria-label={`${downloads} downloads`}>
        <i className="fi fi-rr-download" aria-hidden /> {formatCount(downloads)}
      </span>
    </span>
  );
}

export function Banner({ text, onClose }: { text: string; onClose?: () => void }) {
  return (
    <p role="alert" className="mb-3 flex items-center gap-2 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700">
      <span className="flex-1">{text}</span>
      {onClose && (
        <button type="button" onClick={onClose} className="text-xs underline">
          Dismiss
        </button>
      )}
    </p>
  );
}

export function EmptyState({ title, text }: { title: string; text: string }) {
  return (
    <div className="rounded-xl border border-dashed border-neutral-300 px-4 py-8 text-center">
      <p className="font-medium">{title}</p>
      <p className="mt-1 text-sm text-neutral-500">{text}</p>
    </div>
  );
}

/** A row of choices shown as pressed buttons (leaderboard metric, style filter). */
export function ChoiceGroup<T extends string>({
  label,
  choices,
  value,
  onChange,
  small = false,
}: {
  label: string;
  choices: ReadonlyArray<{ id: T; label: string; short?: string }>;
  value: T;
  onChange: (value: T) => void;
  small?: boolean;
}) {
  return (
    <div role="group" aria-label={label} className="flex gap-1 rounded-lg bg-neutral-200/60 p-1">
      {choices.map((c) => (
        <button
          key={c.id}
          type="button"
          aria-pressed={value === c.id}
          onClick={() => onChange(c.id)}
          className={`rounded-md ${small ? 'px-2.5 py-0.5 text-xs' : 'px-3 py-1 text-sm'} ${value === c.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
        >
          {c.short ? (
            <>
              <span className="hidden sm:inline">{c.label}</span>
              <span className="sm:hidden">{c.short}</span>
            </>
          ) : (
            c.label
          )}
        </button>
      ))}
    </div>
  );
}

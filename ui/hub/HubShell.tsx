// The frame of a hub: the header back to where the user came from, the title, and the tabs.
import type { ReactNode } from 'react';
import mark from '../assets/pennymoth-bug.png';

export interface HubTab<T extends string> {
  id: T;
  label: string;
  /** The label on narrow windows. */
  short: string;
}

export function HubShell<T extends string>({
  testId,
  title,
  intro,
  backLabel,
  onBack,
  loading,
  tabs,
  tab,
  onTab,
  children,
}: {
  testId: string;
  title: string;
  intro: string;
  backLabel: string;
  onBack: () => void;
  loading: boolean;
  tabs: ReadonlyArray<HubTab<T>>;
  tab: T;
  onTab: (tab: T) => void;
  children: ReactNode;
}) {
  return (
    <div className="fixed inset-0 z-50 flex flex-col overflow-auto bg-neutral-50" data-testid={testId}>
      <header className="sticky top-0 z-10 flex items-center gap-2 border-b border-neutral-200 bg-white px-5 py-3">
        <button type="button" onClick={onBack} className="flex items-center" aria-label="Pennymoth">
          <img src={mark} alt="" className="pm-mark size-7" />
        </button>
        <button type="button" onClick={onBack} className="mr-auto rounded-lg px-3 py-1.5 text-sm font-medium hover:bg-neutral-100">
          <i className="fi fi-rr-arrow-left mr-1.5 align-[-2px]" aria-hidden />
          {backLabel}
        </button>
      </header>
      <section className="mx-auto w-full max-w-5xl flex-1 px-5 py-6">
        <h1 className="font-display text-2xl">{title}</h1>
        <p className="mt-1 text-sm text-neutral-500">{intro}</p>
        {loading ? (
          <p role="status" className="py-20 text-center text-sm text-neutral-500">
            Loading {title}…
          </p>
        ) : (
          <>
            <div role="tablist" aria-label={`${title} sections`} className="my-5 flex gap-1 rounded-xl bg-neutral-200/60 p-1">
              {tabs.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === t.id}
                  onClick={() => onTab(t.id)}
                  className={`flex-1 rounded-lg px-3 py-1.5 text-sm font-medium ${tab === t.id ? 'bg-white shadow-sm' : 'text-neutral-600'}`}
                >
                  <span className="hidden sm:inline">{t.label}</span>
                  <span className="sm:hidden">{t.short}</span>
                </button>
              ))}
            </div>
            {children}
          </>
        )}
      </section>
    </div>
  );
}

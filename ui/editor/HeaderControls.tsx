// The small controls of the editor's header bar.
import { useState } from 'react';
import type { ExportFormat } from '../engine';
import { UNTITLED } from '../services/sketches';
import { EXPORT_FORMATS } from './exportPicture';
import { fitGrid, gridSpacingLabel } from './grid';
import type { SaveStatus } from './saving';
import { sliderFromZoom, zoomFromSlider } from './zoom';

export const TITLE_MAX_LENGTH = 60;

export function TitleField({ title, onTitle }: { title: string; onTitle: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const end = () => {
    setEditing(false);
    if (title.trim() === '') onTitle(UNTITLED);
  };
  if (!editing) {
    return (
      <button type="button" aria-label="Sketch title" onClick={() => setEditing(true)} className="max-w-64 truncate rounded-md px-2 py-1 text-sm font-semibold hover:bg-neutral-100">
        {title}
      </button>
    );
  }
  return (
    <input
      aria-label="Sketch title"
      autoFocus
      maxLength={TITLE_MAX_LENGTH}
      value={title}
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => onTitle(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === 'Escape') end();
      }}
      onBlur={end}
      className="w-56 rounded-md border border-neutral-300 px-2 py-1 text-sm"
    />
  );
}

export function SaveButton({
  status,
  saving,
  ready,
  onSave,
}: {
  status: SaveStatus;
  saving: boolean;
  // Until the canvas is up there is nothing to save; a press would only end in an error.
  ready: boolean;
  onSave: () => void;
}) {
  return (
    <button
      type="button"
      disabled={saving || !ready}
      onClick={onSave}
      className={`rounded-lg px-3 py-1.5 text-sm font-medium text-white disabled:opacity-70 ${status === 'error' ? 'bg-red-600' : 'bg-violet-600 hover:bg-violet-700'}`}
    >
      {saving ? (
        <>
          <i className="fi fi-rr-spinner mr-1 inline-block animate-spin" />
          Saving…
        </>
      ) : status === 'saved' ? (
        <>
          <i className="fi fi-rr-check" /> Saved
        </>
      ) : status === 'error' ? (
        'Error'
      ) : status === 'offline' ? (
        'Offline'
      ) : (
        'Save sketch'
      )}
    </button>
  );
}

export function AutosaveControl(props: { on: boolean; tip: boolean; tipText: string; onToggle: () => void; onDismissTip: () => void }) {
  return (
    <div className="relative">
      <button
        type="button"
        aria-pressed={props.on}
        title={props.on ? 'Auto-save on' : 'Auto-save off'}
        onClick={props.onToggle}
        className={`flex items-center gap-1 rounded-lg px-2 py-1.5 text-sm ${props.on ? 'text-violet-700' : 'text-neutral-500'} hover:bg-neutral-100`}
      >
        <i className={`fi fi-rr-refresh inline-block ${props.on ? 'animate-[spin_3s_linear_infinite]' : ''}`} />
        Auto-save
      </button>
      {props.tip && (
        <div role="note" className="absolute right-0 top-full z-40 mt-2 w-64 rounded-xl bg-white p-3 text-sm shadow-xl ring-1 ring-neutral-200">
          <p className="font-semibold">Auto-save is on</p>
          <p className="mt-1 text-neutral-600">{props.tipText}</p>
          <button type="button" onClick={props.onDismissTip} className="mt-2 rounded-md bg-neutral-900 px-2 py-1 text-xs text-white">
            Got it
          </button>
        </div>
      )}
    </div>
  );
}

export function StabilizeControl({ amount, onAmount }: { amount: number; onAmount: (amount: number) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <button
        type="button"
        title={amount > 0 ? `Stabilize ${amount}%` : 'Stabilize off'}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="rounded-lg px-2 py-1.5 text-sm hover:bg-neutral-100"
      >
        Stabilize{amount > 0 && <span className="ml-1 tabular-nums text-violet-700">{amount}</span>}
      </button>
      {open && (
        <>
          <button type="button" aria-label="Close stabilize" className="fixed inset-0 z-30 cursor-default" onClick={() => setOpen(false)} />
          <div className="absolute right-0 top-full z-40 mt-2 w-56 rounded-xl bg-white p-3 text-sm shadow-xl ring-1 ring-neutral-200">
            <div className="flex justify-between">
              <span>Amount</span>
              <span className="tabular-nums">{amount}%</span>
            </div>
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              aria-label="Stroke stabilize amount"
              value={amount}
              onChange={(event) => onAmount(Number(event.target.value))}
              className="w-full"
            />
          </div>
        </>
      )}
    </div>
  );
}

interface MoreMenuProps {
  width: number;
  height: number;
  showGrid: boolean;
  gridSize: number;
  onExport: (format: ExportFormat) => void;
  onShare: () => void;
  onToggleGrid: () => void;
  onGridSize: (size: number) => void;
}

export function MoreMenu(props: MoreMenuProps) {
  const [open, setOpen] = useState(false);
  const item = 'flex w-full items-center justify-between rounded-md px-2 py-1.5 text-left text-sm hover:bg-neutral-100';
  return (
    <div className="relative">
      <button type="button" aria-label="More" aria-expanded={open} onClick={() => setOpen(!open)} className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100">
        <i className="fi fi-rr-menu-dots-vertical" />
      </button>
      {open && (
        <>
          <button type="button" aria-label="Close menu" className="fixed inset-0 z-30 cursor-default" onClick={() => setOpen(false)} />
          <div role="menu" className="absolute right-0 top-full z-40 mt-2 w-60 rounded-xl bg-white p-2 shadow-xl ring-1 ring-neutral-200">
            <p className="px-2 pb-1 text-xs font-medium uppercase text-neutral-500">Export as</p>
            {EXPORT_FORMATS.map(({ format, label, note }) => (
              <button
                key={format}
                type="button"
                role="menuitem"
                className={item}
                onClick={() => {
                  setOpen(false);
                  props.onExport(format);
                }}
              >
                <span>{label}</span>
                <span className="text-xs text-neutral-500">{note}</span>
              </button>
            ))}
            <hr className="my-1 border-neutral-200" />
            <button type="button" role="menuitem" className={item} onClick={props.onShare}>
              Share
            </button>
            <button type="button" role="menuitem" className={item} onClick={props.onToggleGrid}>
              {props.showGrid ? 'Hide grid' : 'Show grid'}
            </button>
            {props.showGrid && (
              <div className="px-2 py-1 text-sm">
                <div className="flex justify-between">
                  <span>Grid spacing</span>
                  <span data-testid="grid-spacing" className="tabular-nums">
                    {gridSpacingLabel(fitGrid(props.width, props.height, props.gridSize))}
                  </span>
                </div>
                <input
                  type="range"
                  min={8}
                  max={80}
                  step={2}
                  aria-label="Grid spacing"
                  value={props.gridSize}
                  onChange={(event) => props.onGridSize(Number(event.target.value))}
                  className="w-full"
                />
              </div>
            )}
          </div>
        </>
      )}
    </div>
  );
}

export function ZoomControl(props: {
  zoom: number;
  locked: boolean;
  open: boolean;
  onOpen: (open: boolean) => void;
  onLock: (locked: boolean) => void;
  onZoom: (zoom: number) => void;
}) {
  const percent = Math.round(props.zoom * 100);
  return (
    <div className="relative">
      <button
        type="button"
        aria-label={`Zoom ${percent}%`}
        aria-expanded={props.open}
        onClick={() => props.onOpen(!props.open)}
        className="rounded-lg px-2 py-1.5 text-sm tabular-nums hover:bg-neutral-100"
      >
        {percent}%{props.locked && <i className="fi fi-rr-lock ml-1 text-xs" />}
      </button>
      {props.open && (
        <>
          <button type="button" aria-label="Close zoom" className="fixed inset-0 z-30 cursor-default" onClick={() => props.onOpen(false)} />
          <div className="absolute right-0 top-full z-40 mt-2 w-60 rounded-xl bg-white p-3 text-sm shadow-xl ring-1 ring-neutral-200">
            <div className="flex items-center justify-between">
              <span className="font-medium">Zoom</span>
              <button type="button" onClick={() => props.onLock(!props.locked)} className="rounded-md px-2 py-0.5 text-xs hover:bg-neutral-100">
                {props.locked ? 'Unlock zoom' : 'Lock zoom'}
              </button>
            </div>
            <p className="tabular-nums">{percent}%</p>
            <input
              type="range"
              min={0}
              max={100}
              aria-label="Zoom level"
              disabled={props.locked}
              value={sliderFromZoom(props.zoom)}
              onChange={(event) => props.onZoom(zoomFromSlider(Number(event.target.value)))}
              className="w-full"
            />
            <div className="mt-2 flex gap-1">
              {[0.25, 0.5, 1].map((preset) => (
                <button
                  key={preset}
                  type="button"
                  disabled={props.locked}
                  onClick={() => props.onZoom(preset)}
                  className="flex-1 rounded-md bg-neutral-100 py-1 text-xs disabled:opacity-50"
                >
                  {preset * 100}%
                </button>
              ))}
            </div>
          </div>
        </>
      )}
    </div>
  );
}

export function ConfirmClear({ onCancel, onClear }: { onCancel: () => void; onClear: () => void }) {
  return (
    <div className="fixed inset-0 z-50 grid place-items-center bg-black/30">
      <div role="alertdialog" aria-label="Clear everything?" className="w-80 rounded-2xl bg-white p-5 shadow-xl">
        <h2 className="text-base font-semibold">Clear everything?</h2>
        <p className="mt-2 text-sm text-neutral-600">All layers will be deleted and replaced with a blank canvas. You can still undo.</p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" onClick={onCancel} className="rounded-lg px-3 py-1.5 text-sm hover:bg-neutral-100">
            Cancel
          </button>
          <button type="button" onClick={onClear} className="rounded-lg bg-red-600 px-3 py-1.5 text-sm text-white">
            Clear
          </button>
        </div>
      </div>
    </div>
  );
}

// The small controls of the editor's header bar.
import { useState } from 'react';
import type { ExportFormat } from '../engine';
import { UNTITLED } from '../services/sketches';
import { EXPORT_FORMATS } from './exportPicture';
import { fitGrid, gridSpacingLabel } from './grid';
import type { SaveStatus } from './saving';
import { sliderFromZoom, zoomFromSlider } from './zoom';
import { Dialog } from '../components/Dialog';
import { Menu, MenuContent, MenuItem, MenuLabel, MenuSeparator, MenuTrigger } from '../components/Menu';
import { Popover, PopoverContent, PopoverTrigger } from '../components/Popover';
import { Slider } from '../components/Slider';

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
      className={`rounded-lg px-3 py-1.5 text-sm font-medium disabled:opacity-70 ${status === 'error' ? 'bg-red-700 text-on-accent' : 'bg-violet-700 text-white hover:bg-violet-800'}`}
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
  return (
    <Popover>
      <PopoverTrigger
        title={amount > 0 ? `Stabilize ${amount}%` : 'Stabilize off'}
        className="rounded-lg px-2 py-1.5 text-sm hover:bg-neutral-100 data-[state=open]:bg-neutral-100"
      >
        Stabilize{amount > 0 && <span className="ml-1 tabular-nums text-violet-700">{amount}</span>}
      </PopoverTrigger>
      <PopoverContent align="end" aria-label="Stabilize" className="w-56">
        <div className="mb-2 flex justify-between">
          <span>Amount</span>
          <span className="tabular-nums">{amount}%</span>
        </div>
        <Slider label="Stroke stabilize amount" min={0} max={100} value={amount} onValue={onAmount} />
      </PopoverContent>
    </Popover>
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
  return (
    <Menu>
      <MenuTrigger aria-label="More" className="grid size-8 place-items-center rounded-lg hover:bg-neutral-100 data-[state=open]:bg-neutral-100">
        <i className="fi fi-rr-menu-dots-vertical" />
      </MenuTrigger>
      <MenuContent align="end" aria-label="More">
        <MenuLabel>Export as</MenuLabel>
        {EXPORT_FORMATS.map(({ format, label, note }) => (
          <MenuItem key={format} onSelect={() => props.onExport(format)}>
            <span>{label}</span>
            <span className="ml-auto text-xs text-neutral-600">{note}</span>
          </MenuItem>
        ))}
        <MenuSeparator />
        <MenuItem onSelect={props.onShare}>Share</MenuItem>
        <MenuItem
          // The spacing row appears below; the menu stays so it can be set at once.
          onSelect={(event) => {
            event.preventDefault();
            props.onToggleGrid();
          }}
        >
          {props.showGrid ? 'Hide grid' : 'Show grid'}
        </MenuItem>
        {props.showGrid && (
          <div className="px-2 py-1 text-sm">
            <div className="mb-2 flex justify-between">
              <span>Grid spacing</span>
              <span data-testid="grid-spacing" className="tabular-nums">
                {gridSpacingLabel(fitGrid(props.width, props.height, props.gridSize))}
              </span>
            </div>
            <Slider label="Grid spacing" min={8} max={80} step={2} value={props.gridSize} onValue={props.onGridSize} isolateKeys />
          </div>
        )}
      </MenuContent>
    </Menu>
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
            <p className="mb-2 tabular-nums">{percent}%</p>
            <Slider
              label="Zoom level"
              min={0}
              max={100}
              disabled={props.locked}
              value={sliderFromZoom(props.zoom)}
              onValue={(value) => props.onZoom(zoomFromSlider(value))}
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
    <Dialog label="Clear everything?" role="alertdialog" onDismiss={onCancel} className="max-w-xs">
      <h2 className="text-base font-semibold">Clear everything?</h2>
      <p className="mt-2 text-sm text-neutral-600">All layers will be deleted and replaced with a blank canvas. You can still undo.</p>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onCancel} className="rounded-lg px-3 py-1.5 text-sm hover:bg-neutral-100">
          Cancel
        </button>
        <button type="button" onClick={onClear} className="rounded-lg bg-red-700 px-3 py-1.5 text-sm text-on-accent">
          Clear
        </button>
      </div>
    </Dialog>
  );
}

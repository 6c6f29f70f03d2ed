import { type ReactNode } from 'react';
import type { UserBrush } from '../brushes/brushRecords';
import { BrushStrip } from './BrushStrip';
import { ColourSwatches } from './ColourSwatches';
import type { MirrorMode } from '../engine/drawingTools';
import { ToolSliders, type SliderKey } from './ToolSliders';
import { isDrawingTool, type Tool, type ToolSettings } from './tools';

export type RailPanel = 'select' | 'brush' | 'utility' | 'picker' | null;

interface Props {
  tool: Tool;
  lastDrawingTool: Tool;
  onlySelect: boolean;
  selectMode: 'rect' | 'lasso';
  panel: RailPanel;
  onPanel: (panel: RailPanel) => void;
  onTool: (tool: Tool) => void;
  brushes: UserBrush[];
  brushId: string | null;
  onBrush: (id: string) => void;
  onSelectMode: (mode: 'rect' | 'lasso') => void;
  mirrorMode: MirrorMode;
  onMirror: (mode: Exclude<MirrorMode, null>) => void;
  main: string;
  secondary: string;
  onSwap: () => void;
  onPick: (hex: string) => void;
  settings: ToolSettings;
  maxSize: number;
  zoom: number;
  onSettings: (settings: ToolSettings) => void;
  sliderPopover: SliderKey | null;
  onSliderPopover: (key: SliderKey | null) => void;
}

function RailButton(props: { label: string; icon: string; active?: boolean; disabled?: boolean; title?: string; onClick?: () => void }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.title ?? props.label}
      aria-pressed={props.active ?? false}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`grid size-10 place-items-center rounded-xl text-lg disabled:opacity-35 ${props.active ? 'bg-violet-600 text-white' : 'hover:bg-neutral-100'}`}
    >
      <i className={`fi ${props.icon}`} />
    </button>
  );
}

function Flyout({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div role="menu" aria-label={label} className="absolute left-full top-0 z-40 ml-2 w-56 rounded-xl bg-white p-2 text-sm shadow-xl ring-1 ring-neutral-200">
      {children}
    </div>
  );
}

const item = 'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-neutral-100 disabled:opacity-50';

export function ToolRail(props: Props) {
  const { tool, panel, onPanel, onTool, onlySelect } = props;
  const toggle = (which: RailPanel) => onPanel(panel === which ? null : which);

  return (
    <nav aria-label="Tools" data-editor-panel className="flex w-16 shrink-0 flex-col items-center gap-1 border-r border-neutral-200 bg-white py-2">
      <div className="relative">
        <RailButton
          label="Select"
          icon="fi-rr-cursor"
          active={tool === 'select'}
          onClick={() => (tool === 'select' ? toggle('select') : onTool('select'))}
        />
        {panel === 'select' && (
          <Flyout label="Select mode">
            {(['rect', 'lasso'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                role="menuitemradio"
                aria-checked={props.selectMode === mode}
                className={item}
                onClick={() => {
                  props.onSelectMode(mode);
                  onTool('select');
                  onPanel(null);
                }}
              >
                {mode === 'rect' ? 'Rectangle select' : 'Lasso select'}
              </button>
            ))}
          </Flyout>
        )}
      </div>
      <div className="relative">
        <RailButton
          label="Brush"
          icon="fi-rr-paint-brush"
          active={isDrawingTool(tool)}
          disabled={onlySelect}
          onClick={() => (isDrawingTool(tool) ? toggle('brush') : onTool(props.lastDrawingTool))}
        />
        {panel === 'brush' && (
          <Flyout label="Brushes">
            {(['pen', 'pencil'] as const).map((t) => (
              <button key={t} type="button" role="menuitemradio" aria-checked={tool === t} className={item} onClick={() => onTool(t)}>
                {t === 'pen' ? 'Pen' : 'Pencil'}
              </button>
            ))}
            <p className="mt-2 px-2 text-xs font-medium uppercase text-neutral-500">Custom brushes</p>
            {props.brushes.length === 0 ? (
              <p className="px-2 py-1 text-xs text-neutral-500">Create a brush in Brush Hub, then save it to use it here.</p>
            ) : (
              <div className="max-h-72 overflow-y-auto">
                {props.brushes.map((brush) => {
                  const chosen = tool === 'brush' && props.brushId === brush.id;
                  return (
                    <button
                      key={brush.id}
                      type="button"
                      role="menuitemradio"
                      aria-checked={chosen}
                      aria-label={brush.name}
                      className={`${item} flex-col items-stretch ${chosen ? 'bg-violet-50 ring-1 ring-violet-400' : ''}`}
                      onClick={() => props.onBrush(brush.id)}
                    >
                      <BrushStrip brush={brush} />
                      <span className="truncate text-xs">{brush.name}</span>
                    </button>
                  );
                })}
              </div>
            )}
            <button type="button" className={item} disabled title="Brush Hub is coming soon">
              Browse Brush Hub
            </button>
          </Flyout>
        )}
      </div>
      <RailButton label="Eraser" icon="fi-rr-eraser" active={tool === 'eraser'} disabled={onlySelect} onClick={() => onTool('eraser')} />
      <RailButton label="Fill" icon="fi-rr-fill" active={tool === 'fill'} disabled={onlySelect} onClick={() => onTool('fill')} />
      <RailButton label="Text" icon="fi-rr-text" disabled title="Text — coming soon" />
      <RailButton label="Shapes" icon="fi-rr-shapes" disabled title="Shapes — coming soon" />
      <div className="relative">
        <RailButton label="Utility" icon="fi-rr-apps" active={panel === 'utility'} onClick={() => toggle('utility')} />
        {panel === 'utility' && (
          <Flyout label="Utility">
            <p className="px-2 text-xs font-medium uppercase text-neutral-500">Mirror</p>
            {([
              ['x', 'Mirror X'],
              ['y', 'Mirror Y'],
              ['circle', 'Circle'],
            ] as const).map(([mode, label]) => (
              <button key={mode} type="button" role="menuitemcheckbox" aria-checked={props.mirrorMode === mode} className={item} onClick={() => props.onMirror(mode)}>
                {label}
              </button>
            ))}
            <hr className="my-1 border-neutral-200" />
            <button type="button" className={item} disabled title="Coming soon">
              Liquify <span className="ml-auto text-xs">coming soon</span>
            </button>
            <button type="button" className={item} disabled title="Coming soon">
              Path <span className="ml-auto text-xs">coming soon</span>
            </button>
          </Flyout>
        )}
      </div>
      <div className="my-2 h-px w-10 bg-neutral-200" />
      {tool !== 'eraser' && (
        <ColourSwatches
          main={props.main}
          secondary={props.secondary}
          pickerOpen={panel === 'picker'}
          onTogglePicker={() => {
            props.onSliderPopover(null);
            toggle('picker');
          }}
          onClosePicker={() => onPanel(null)}
          onSwap={props.onSwap}
          onPick={props.onPick}
        />
      )}
      <div className="mt-3">
        <ToolSliders
          settings={props.settings}
          maxSize={props.maxSize}
          zoom={props.zoom}
          onChange={props.onSettings}
          openPopover={props.sliderPopover}
          onOpenPopover={(key) => {
            if (key) onPanel(null);
            props.onSliderPopover(key);
          }}
        />
      </div>
    </nav>
  );
}

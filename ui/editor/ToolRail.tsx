import { forwardRef, useState, type ComponentPropsWithoutRef, type ReactNode } from 'react';
import type { UserBrush } from '../brushes/brushRecords';
import {
  Menu,
  MenuCheckboxItem,
  MenuContent,
  MenuItem,
  MenuLabel,
  MenuRadioGroup,
  MenuRadioItem,
  MenuSeparator,
  MenuTrigger,
} from '../components/Menu';
import { EditorBrushHub } from '../brushes/hub/EditorBrushHub';
import { BrushStrip } from './BrushStrip';
import { ColourSwatches } from './ColourSwatches';
import { ShapesPanel } from './shapes/ShapesPanel';
import type { ShapeType } from './shapes/shapeGeometry';
import type { MirrorMode } from '../engine/drawingTools';
import { ToolSliders, type SliderKey } from './ToolSliders';
import { isDrawingTool, type Tool, type ToolSettings } from './tools';

export type RailPanel = 'select' | 'brush' | 'utility' | 'picker' | 'shapes' | null;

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
  liquifyOn: boolean;
  onLiquify: () => void;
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
  // Shapes and paths
  shapeType: ShapeType;
  onShapeType: (type: ShapeType) => void;
  pathOn: boolean;
  onPath: () => void;
}

interface RailButtonProps extends ComponentPropsWithoutRef<'button'> {
  label: string;
  icon: string;
  active?: boolean;
}

// Forwards its ref and props so that a menu trigger can take it over.
const RailButton = forwardRef<HTMLButtonElement, RailButtonProps>(function RailButton({ label, icon, active, title, className, ...rest }, ref) {
  return (
    <button
      ref={ref}
      type="button"
      aria-label={label}
      title={title ?? label}
      aria-pressed={active ?? false}
      className={`grid size-10 place-items-center rounded-xl text-lg disabled:opacity-35 ${active ? 'bg-violet-700 text-white' : 'hover:bg-neutral-100'} ${className ?? ''}`}
      {...rest}
    >
      <i className={`fi ${icon}`} />
    </button>
  );
});

/** A flyout beside the rail; its own label names it, not the button that opens it. */
function Flyout({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <MenuContent side="right" align="start" aria-label={label} aria-labelledby={undefined} className={className ?? 'w-56'}>
      {children}
    </MenuContent>
  );
}

const SELECT_MODES = [
  ['rect', 'Rectangle select'],
  ['lasso', 'Lasso select'],
] as const;

const MIRROR_MODES = [
  ['x', 'Mirror X'],
  ['y', 'Mirror Y'],
  ['circle', 'Circle'],
] as const;

export function ToolRail(props: Props) {
  const { tool, panel, onPanel, onTool, onlySelect } = props;
  const [hubOpen, setHubOpen] = useState(false);
  // The rail's flyouts are menus the screen opens and closes; non-modal, so
  // the next rail button answers the same press that closes the open one.
  const menu = (which: Exclude<RailPanel, null>, open: (next: boolean) => boolean) => ({
    modal: false,
    open: panel === which,
    onOpenChange: (next: boolean) => {
      if (open(next)) onPanel(next ? which : null);
    },
  });

  return (
    <nav aria-label="Tools" data-editor-panel className="flex w-16 shrink-0 flex-col items-center gap-1 border-r border-neutral-200 bg-white py-2">
      <Menu
        {...menu('select', (next) => {
          // A press on Select chooses the tool first; only a second one opens the modes.
          if (next && tool !== 'select') {
            onTool('select');
            return false;
          }
          return true;
        })}
      >
        <MenuTrigger asChild>
          <RailButton label="Select" icon="fi-rr-cursor" active={tool === 'select'} />
        </MenuTrigger>
        <Flyout label="Select mode">
          <MenuRadioGroup value={props.selectMode}>
            {SELECT_MODES.map(([mode, label]) => (
              <MenuRadioItem
                key={mode}
                value={mode}
                onSelect={() => {
                  props.onSelectMode(mode);
                  onTool('select');
                }}
              >
                {label}
              </MenuRadioItem>
            ))}
          </MenuRadioGroup>
        </Flyout>
      </Menu>
      <Menu
        {...menu('brush', (next) => {
          // Away from the drawing tools, Brush goes back to the last one used.
          if (next && !isDrawingTool(tool)) {
            onTool(props.lastDrawingTool);
            return false;
          }
          return true;
        })}
      >
        <MenuTrigger asChild disabled={onlySelect}>
          <RailButton label="Brush" icon="fi-rr-paint-brush" active={isDrawingTool(tool)} disabled={onlySelect} />
        </MenuTrigger>
        <Flyout label="Brushes" className="w-60">
          <MenuRadioGroup value={tool === 'brush' ? `brush:${props.brushId ?? ''}` : tool}>
            {(['pen', 'pencil'] as const).map((t) => (
              <MenuRadioItem key={t} value={t} onSelect={() => onTool(t)}>
                {t === 'pen' ? 'Pen' : 'Pencil'}
              </MenuRadioItem>
            ))}
            <MenuLabel>Custom brushes</MenuLabel>
            {props.brushes.length === 0 ? (
              <p className="px-2 py-1 text-xs text-neutral-600">Create a brush in Brush Hub, then save it to use it here.</p>
            ) : (
              <div className="max-h-72 overflow-y-auto">
                {props.brushes.map((brush) => (
                  <MenuRadioItem
                    key={brush.id}
                    value={`brush:${brush.id}`}
                    aria-label={brush.name}
                    className="data-[state=checked]:bg-violet-50 data-[state=checked]:ring-1 data-[state=checked]:ring-violet-400"
                    onSelect={() => props.onBrush(brush.id)}
                  >
                    <span className="flex min-w-0 flex-1 flex-col gap-1">
                      <BrushStrip brush={brush} />
                      <span className="truncate text-xs">{brush.name}</span>
                    </span>
                  </MenuRadioItem>
                ))}
              </div>
            )}
          </MenuRadioGroup>
          <MenuSeparator />
          <MenuItem onSelect={() => setHubOpen(true)}>Browse Brush Hub</MenuItem>
        </Flyout>
      </Menu>
      <RailButton label="Eraser" icon="fi-rr-eraser" active={tool === 'eraser'} disabled={onlySelect} onClick={() => onTool('eraser')} />
      <RailButton label="Fill" icon="fi-rr-fill" active={tool === 'fill'} disabled={onlySelect} onClick={() => onTool('fill')} />
      <RailButton label="Text" icon="fi-rr-text" title="Text (T)" active={tool === 'text'} disabled={onlySelect} onClick={() => onTool('text')} />
      <Menu
        {...menu('shapes', (next) => {
          if (next) onTool('shape');
          return true;
        })}
      >
        <MenuTrigger asChild disabled={onlySelect}>
          <RailButton label="Shapes" icon="fi-rr-transformation-shapes" active={tool === 'shape'} disabled={onlySelect} />
        </MenuTrigger>
        <Flyout label="Shapes" className="w-48">
          <ShapesPanel
            type={props.shapeType}
            onPick={(type) => {
              props.onShapeType(type);
              onTool('shape');
            }}
          />
        </Flyout>
      </Menu>
      <Menu {...menu('utility', () => true)}>
        <MenuTrigger asChild>
          <RailButton label="Utility" icon="fi-rr-apps" active={panel === 'utility'} />
        </MenuTrigger>
        <Flyout label="Utility">
          <MenuLabel>Mirror</MenuLabel>
          {MIRROR_MODES.map(([mode, label]) => (
            <MenuCheckboxItem key={mode} checked={props.mirrorMode === mode} onSelect={() => props.onMirror(mode)}>
              {label}
            </MenuCheckboxItem>
          ))}
          <MenuSeparator />
          <MenuCheckboxItem checked={props.liquifyOn} onSelect={props.onLiquify}>
            Liquify
          </MenuCheckboxItem>
          <MenuCheckboxItem checked={props.pathOn} onSelect={props.onPath}>
            Path
          </MenuCheckboxItem>
        </Flyout>
      </Menu>
      <div className="my-2 h-px w-10 bg-neutral-200" />
      {tool !== 'eraser' && (
        <ColourSwatches
          main={props.main}
          secondary={props.secondary}
          pickerOpen={panel === 'picker'}
          onTogglePicker={() => {
            props.onSliderPopover(null);
            onPanel(panel === 'picker' ? null : 'picker');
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
      {hubOpen && <EditorBrushHub onBack={() => setHubOpen(false)} />}
    </nav>
  );
}

import type { MouseEvent, PointerEvent } from 'react';
import mark from '../../assets/pennymoth-bug.png';
import { doublePressDetector } from './doublePress';
import { performWindowAction, startDragging, type WindowAction, type WindowFlags } from './windowActions';

interface TitleBarProps {
  flags: WindowFlags;
  mac: boolean;
}

export function TitleBar({ flags, mac }: TitleBarProps) {
  return (
    <header className="relative z-[10000] flex h-8 shrink-0 items-stretch border-b border-neutral-200 bg-white select-none">
      {mac && (
        <div className="flex items-center gap-2 pl-3">
          <MacButton label="Close window" action="close" color="bg-[#ff5f57]" />
          <MacButton label="Minimize window" action="minimize" color="bg-[#febc2e]" />
          <MacButton
            label={flags.fullscreen ? 'Exit fullscreen' : 'Enter fullscreen'}
            action="toggle_fullscreen"
            color="bg-[#28c840]"
          />
        </div>
      )}
      <div
        data-drag-area=""
        className={`flex flex-1 items-center ${mac ? 'justify-end pr-3' : 'pl-3'}`}
        onPointerDown={onDragAreaPointerDown}
      >
        <img src={mark} alt="" draggable={false} className="pm-mark pointer-events-none size-4" />
      </div>
      {!mac && (
        <div className="flex items-stretch">
          <WindowButton label="Minimize window" icon="fi-rr-minus" action="minimize" />
          <WindowButton
            label={flags.maximized ? 'Restore window' : 'Maximize window'}
            icon={flags.maximized ? 'fi-rr-compress' : 'fi-rr-expand'}
            action="toggle_maximize"
          />
          <WindowButton label="Close window" icon="fi-rr-cross-small" action="close" danger />
        </div>
      )}
    </header>
  );
}

const isSecondPress = doublePressDetector();

function onDragAreaPointerDown(event: PointerEvent) {
  if (event.button !== 0) return;
  // The second press of a double click toggles maximised instead of moving.
  if (isSecondPress({ x: event.clientX, y: event.clientY, time: event.timeStamp })) {
    void performWindowAction('toggle_maximize');
  } else {
    void startDragging();
  }
}

// Window buttons act as the pointer goes down, like native frame buttons,
// and keep the press away from the drag area behind them.
function actOnPress(action: WindowAction) {
  return {
    onPointerDown(event: PointerEvent) {
      if (event.button !== 0) return;
      event.preventDefault();
      event.stopPropagation();
      void performWindowAction(action);
    },
    onClick(event: MouseEvent) {
      // Keyboard activation arrives as a click without a pointer press.
      if (event.detail === 0) void performWindowAction(action);
    },
  };
}

function WindowButton(props: { label: string; icon: string; action: WindowAction; danger?: boolean }) {
  const hover = props.danger ? 'hover:bg-red-500 hover:text-white' : 'hover:bg-neutral-100';
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      className={`flex w-8 items-center justify-center text-neutral-700 ${hover}`}
      {...actOnPress(props.action)}
    >
      <i className={`fi ${props.icon} flex text-sm leading-none`} aria-hidden="true" />
    </button>
  );
}

function MacButton(props: { label: string; action: WindowAction; color: string }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      className={`size-3 rounded-full ${props.color} ring-1 ring-black/10 hover:brightness-90`}
      {...actOnPress(props.action)}
    />
  );
}

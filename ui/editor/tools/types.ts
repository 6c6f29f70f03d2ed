// What a canvas tool sees of the viewport, and what the viewport asks of a tool.
// The viewport owns panning and the mapping to document pixels; everything a
// press does on the sketch belongs to the tool object that is current.
import type { PointerEvent as ReactPointerEvent } from 'react';
import type { SketchEngine } from '../../engine';

export interface DocPoint {
  x: number;
  y: number;
}

export type CanvasPointerEvent = ReactPointerEvent<HTMLElement>;

export interface ToolContext {
  readonly engine: SketchEngine;
  /** Client coordinates to document pixels at the current zoom. */
  toDocument(clientX: number, clientY: number): DocPoint;
  /** Keeps moves coming while the pointer is outside the canvas; failure is harmless. */
  capture(event: CanvasPointerEvent): void;
}

/**
 * One tool on the canvas. A tool keeps its own press state (at most one press
 * at a time) and is told about every press, move and release the viewport
 * does not take for panning.
 */
export interface CanvasTool {
  pointerDown(ctx: ToolContext, event: CanvasPointerEvent): void;
  pointerMove(ctx: ToolContext, event: CanvasPointerEvent): void;
  /** Release and system cancel both end the press. */
  pointerUp(ctx: ToolContext, event: CanvasPointerEvent): void;
  /** The tool stops being current: drop any press without acting on it. */
  deactivate?(ctx: ToolContext): void;
}

export function captureOf(event: CanvasPointerEvent): void {
  try {
    event.currentTarget.setPointerCapture(event.pointerId);
  } catch {
    // the press goes on without capture
  }
}

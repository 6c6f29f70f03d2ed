// A bare page for the engine's browser tests and measurements: it exposes the
// engine on window so Playwright can drive it without any screen around it.
import { SketchEngine } from '../SketchEngine';
import { LayerCompositor } from '../LayerCompositor';

declare global {
  interface Window {
    pm: { SketchEngine: typeof SketchEngine; LayerCompositor: typeof LayerCompositor; ready: Promise<void> };
  }
}

window.pm = { SketchEngine, LayerCompositor, ready: SketchEngine.ready() };

export { SketchEngine, type VectorRasterizer } from './SketchEngine';
export { LayerCompositor, WEBGL2_UNAVAILABLE, type LayerHandle, type ViewTransform } from './LayerCompositor';
export type * from './types';

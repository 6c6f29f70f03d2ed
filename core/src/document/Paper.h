#pragma once

#include "document/Raster.h"

namespace pm {

// Turns white paper into transparency while light strokes keep their hue with
// less coverage; used when the first reference picture goes under the paper.
void knockOutPaper(Raster& background);

// Puts opaque white underneath the background's pixels again.
void restorePaper(Raster& background);

} // namespace pm

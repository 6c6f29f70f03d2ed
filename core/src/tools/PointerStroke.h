#pragma once

#include "brush/BrushSettings.h"
#include "brush/StrokePoint.h"
#include "document/Rect.h"
#include "document/SketchCore.h"
#include "document/TileSnapshot.h"
#include "document/Tool.h"
#include "raster/Bitmap.h"
#include "tools/Mirror.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pm::tools {

using brush::StrokePoint;

// How a pen, pencil or eraser stroke looks; fixed for the stroke by whoever draws it.
struct PointerStrokeLook {
    Tool tool{Tool::Pen};
    brush::Rgb color;
    double brushSize{16};
    double opacity{1};    // 0..1
    double hardness{100}; // 0..100
    std::string pointerType{"mouse"};
    Mirror mirror;
    bool onPaper{false}; // the eraser paints white on the paper instead of removing pixels
};

// Draws pen, pencil and eraser strokes onto a layer, frame by frame, over the pixels a
// tile snapshot kept from before the stroke. The local tool and each peer's stroke own
// one, so both draw a stroke the same way.
//
// A stroke must look drawn at once (its overlaps never build up), yet a frame costs only
// the stroke's head: the finished pieces stay in a document-sized scratch, and a frame
// draws the new pieces and the tail, then composes again only what changed.
class PointerStrokeRenderer {
  public:
    // Draws the stroke's points so far (every call gets all of them). `clip` limits the
    // stroke to a drawing selection.
    void render(Raster* raster, TileSnapshot* snapshot, std::span<const StrokePoint> points,
                const PointerStrokeLook& strokeLook, const SelectionMask* clip);
    // Forgets the stroke; the scratch is kept for the next one.
    void reset();

    // Union of every area the stroke captured, and of those painted since the last take.
    const raster::FloatRect& strokeDirty() const { return m_strokeDirty; }
    raster::FloatRect takeFrameDirty() {
        raster::FloatRect out = m_frameDirty;
        m_frameDirty = {};
        return out;
    }

  private:
    // True when the scratch had to be made anew for another document size.
    bool ensureScratch(int width, int height);
    void drawPenFrame(Raster& raster, TileSnapshot& snapshot,
                      const std::vector<std::vector<StrokePoint>>& sets, raster::IntRect frame,
                      double softness);

    PointerStrokeLook m_look;
    const SelectionMask* m_selection{nullptr};
    raster::FloatRect m_strokeDirty;
    raster::FloatRect m_frameDirty;

    raster::Bitmap m_offscreen;
    raster::IntRect m_offscreenUsed;
    raster::Bitmap m_composite;
    // A pen or eraser stroke keeps its finished curves in `m_offscreen` from frame to
    // frame and redraws only its tail; -1 once the stroke had to be redrawn whole.
    std::ptrdiff_t m_penCurvesDrawn{0};
    // What the kept curves were drawn and composed with: any change means a whole redraw.
    struct PenLook {
        double size{0}, hardness{0}, opacity{0};
        brush::Rgb color;
        MirrorMode mirror{MirrorMode::None};
        double mirrorX{0}, mirrorY{0};
        bool operator==(const PenLook&) const = default;
    };
    PenLook m_penLook;
    std::vector<raster::IntRect> m_penTails; // per point set: the stroke, then mirror copies
    std::vector<std::vector<std::uint8_t>> m_penTailBackups;
    std::vector<float> m_blurPlanes;
};

} // namespace pm::tools

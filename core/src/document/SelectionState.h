#pragma once

#include "document/Raster.h"
#include "raster/Geometry.h"
#include "selection/PieceDraw.h"
#include "selection/SelectionGeometry.h"

#include <memory>
#include <optional>
#include <string>

namespace pm {

// A piece of a layer floating above it while the select tool moves it.
struct MarqueeState {
    selection::SelectionGeometry geometry;
    std::string layerId;
    // The layer with the piece cut out; the piece is drawn over it on every change.
    std::shared_ptr<Raster const> layerBackground;
    // The lifted pixels at the size they were lifted (transparent outside a lasso).
    Raster selectionCanvas;

    // For a lift (not a paste): the layer before the cut and the box it came from.
    // Drawn back there, unmirrored, the layer is given back byte for byte instead
    // of cut-and-recomposed, whose anti-aliased lasso edge would not add up exactly.
    std::shared_ptr<Raster const> liftOriginal;
    selection::SelectionGeometry liftBox;
    bool mirroredH = false;
    bool mirroredV = false;

    raster::IntRect drawn; // where the last apply drew the piece
    // The last apply was a coarse drag frame: the full-resolution draw is still owed
    // before anything records or reads the layer as final.
    bool coarse = false;
    selection::PieceDrawer drawer;
};

struct ClipboardContent {
    enum class Kind { Marquee, Text, Shape };
    Kind kind = Kind::Marquee;
    // marquee
    int width = 0;
    int height = 0;
    double rotation = 0;
    std::shared_ptr<Raster const> pixels;
    // text and shape: the record's JSON text, the layer's name and opacity
    std::string record;
    std::string name;
    int opacity = 100;
};

struct MarqueePatch {
    std::optional<double> x1, y1, x2, y2, rotation;
};

} // namespace pm

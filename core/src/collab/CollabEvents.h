#pragma once

#include "brush/BrushSettings.h"
#include "brush/StrokePoint.h"
#include "document/Tool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pm::collab {

using brush::Rgb;
using brush::StrokePoint;

// The events peers in a live session exchange, one struct per payload shape. Events
// that share a shape (a stroke step, a layer removal, a whole-layer picture) share a
// struct and say which event they are with `kind`.
enum class EventKind {
    StrokeBegin,
    StrokePoints,
    StrokeEnd,
    StrokeCancel,
    FillApply,
    TextUpsert,
    TextDelete,
    ShapeUpsert,
    ShapeDelete,
    LayerAdd,
    LayerDelete,
    LayerUpdate,
    LayerReorder,
    LayerPixels,
    LayerRestore,
    StrokeUndo,
    StrokeRedo,
    LayerUndo,
    LayerRedo,
    LayerDeleteUndo,
    LayerDeleteRedo,
    CanvasClear,
    CanvasUndoClear,
};

std::string_view eventName(EventKind kind);
std::optional<EventKind> eventKindFromName(std::string_view name);

// What a peer's input may hold at most; more is cut off, never buffered.
inline constexpr std::size_t MaxPayloadBytes = 64u << 20; // a whole-layer PNG of the largest sketch
inline constexpr std::size_t MaxStrokePayloadBytes = 1u << 20;
inline constexpr int MaxJsonDepth = 16;
inline constexpr std::size_t MaxPointsPerEvent = 4096;
inline constexpr std::size_t MaxIdLength = 128;
inline constexpr std::size_t MaxNameLength = 1024;
inline constexpr std::size_t MaxLayersInOrder = 1024;

struct StrokeBegin {
    std::string strokeId, userId, layerId;
    Tool tool{Tool::Pen};
    Rgb color;
    double brushSize{12};
    double opacity{1};    // 0..1
    double hardness{100}; // 0..100
    std::string pointerType{"mouse"};
    StrokePoint point;
    std::string brushId; // brush strokes with a selected brush only
    // Fixes a brush stroke's randomness so peers draw the sender's very pixels.
    std::optional<std::uint32_t> strokeSeed;
};

// stroke:points, stroke:end, stroke:cancel, stroke:undo, stroke:redo.
struct StrokeStep {
    EventKind kind{EventKind::StrokePoints};
    std::string strokeId, userId;
    std::vector<StrokePoint> points;
};

struct FillApply {
    std::string fillId, userId, layerId;
    double x{0}, y{0};
    Rgb color;
    bool isBackground{false};
};

// text:upsert; the record fields are kept as the canonical JSON text the layer stores.
struct TextUpsert {
    std::string layerId, userId;
    std::string text; // {content, x, y, fontSize, color, userFontId?, bold, italic}
    int opacity{100};
    std::string layerName;
};

struct ShapeUpsert {
    std::string layerId, userId;
    std::string shape; // the shape record as JSON text
    int opacity{100};
    std::string layerName;
};

// layer:delete, text:delete, shape:delete, layer:delete:redo.
struct LayerRemoval {
    EventKind kind{EventKind::LayerDelete};
    std::string layerId, userId;
};

struct LayerAdd {
    std::string userId, layerId, name;
    bool visible{true};
    int opacity{100};
    long long index{0};
};

struct LayerUpdate {
    std::string userId, layerId;
    std::optional<std::string> name;
    std::optional<bool> visible;
    std::optional<int> opacity;
};

struct LayerReorder {
    std::string userId;
    std::vector<std::string> order;
};

// layer:pixels, layer:undo, layer:redo. A sender leaves `pixelsDataUrl` to the facade,
// which encodes the layer's pixels (`CollabMessage::pixelsLayerId`).
struct LayerPicture {
    EventKind kind{EventKind::LayerPixels};
    std::string userId, layerId;
    std::string pixelsDataUrl;
};

struct LayerRestore {
    std::string userId, layerId, name;
    bool isBackground{false}, visible{true};
    int opacity{100};
    std::optional<std::string> text, shape; // records as JSON text
    long long index{0};
    std::string pixelsDataUrl;
};

struct LayerDeleteUndo {
    std::string userId, layerId;
    std::optional<long long> index;
};

// canvas:clear, canvas:undo-clear.
struct CanvasStep {
    EventKind kind{EventKind::CanvasClear};
    std::string userId;
};

using Event =
    std::variant<StrokeBegin, StrokeStep, FillApply, TextUpsert, ShapeUpsert, LayerRemoval, LayerAdd,
                 LayerUpdate, LayerReorder, LayerPicture, LayerRestore, LayerDeleteUndo, CanvasStep>;

EventKind kindOf(Event const& event);
std::string const& senderOf(Event const& event);

// An event ready for the wire: its name and its payload as JSON text.
struct Message {
    std::string name;
    std::string payload;
};

// The one writer of payloads.
Message write(Event const& event);

// The one reader. Peers are outside input: a payload that is not JSON, too deep, too
// large or missing what its event needs gives nothing; numbers that are not finite are
// dropped or replaced, sizes clamped to what a local tool could send, and lists cut at
// their caps. `pointsLeft` caps the points read from one event further (a stroke's
// remaining allowance).
std::optional<Event> read(std::string_view name, std::string_view payload,
                          std::size_t pointsLeft = MaxPointsPerEvent);

// The data URL a picture event carries when it names a PNG or another image; empty
// when the event carries none or something else.
std::string_view pictureUrlOf(Event const& event);

} // namespace pm::collab

#pragma once

#include "raster/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pm::raster {

// A soft disc's coverage prepared once as bytes (coverage x 255, rounded), for a centre
// at a quantised sub-pixel phase. Dabs of one size then blend a ready mask instead of
// evaluating the profile per pixel.
struct DabMask {
    // Where the mask lies relative to the pixel the centre falls in.
    IntRect bounds;
    // Row after row, then `Padding` zero bytes.
    std::vector<uint8_t> coverage;
    static constexpr std::size_t Padding = 8;
    // Per row, the non-zero run [first, last) and inside it the run [coreFirst, coreLast)
    // of full coverage, in mask columns; an empty row has first == last.
    struct Row {
        int first{0}, last{0}, coreFirst{0}, coreLast{0};
    };
    std::vector<Row> rows;

    const uint8_t* row(int y) const {
        return coverage.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bounds.width);
    }
    std::size_t bytes() const { return coverage.size() + rows.size() * sizeof(Row) + sizeof(DabMask); }
};

// How finely a soft disc's centre is quantised: steps per pixel, a power of two, fine
// enough that shifting the centre by half a step moves no pixel by much more than half
// an 8-bit level. 0 when the edge is too sharp for any step a cache could hold.
int dabMaskPhaseSteps(double sigma);

// The mask of a disc of `radius` blurred by `sigma`, centred at (phaseX, phaseY) / steps
// inside pixel (0, 0), written over `out` (whose storage is reused).
void softDiscDabMask(DabMask& out, double radius, double sigma, int steps, int phaseX, int phaseY);

// A bounded, least-recently-used set of prepared masks. Owned by whoever draws (one per
// renderer), never shared between threads. What it returns depends only on the key, so
// the pixels drawn never depend on what happens to be cached.
class DabMaskCache {
  public:
    explicit DabMaskCache(std::size_t byteBudget = DefaultBudget) : m_budget(byteBudget) {}
    // The index points into the list: a copy would point into the original.
    DabMaskCache(const DabMaskCache&) = delete;
    DabMaskCache& operator=(const DabMaskCache&) = delete;
    DabMaskCache(DabMaskCache&&) = default;
    DabMaskCache& operator=(DabMaskCache&&) = default;

    static constexpr std::size_t DefaultBudget = 8u << 20;

    // The reference stays valid until the next call. A mask is kept from its second use
    // on; the first is prepared in scratch.
    const DabMask& softDisc(double radius, double sigma, int steps, int phaseX, int phaseY);
    // The kept mask, or null when this is the key's first use (the caller then evaluates
    // the disc itself rather than have a mask prepared that may never be met again).
    const DabMask* keptSoftDisc(double radius, double sigma, int steps, int phaseX, int phaseY);

    std::size_t size() const { return m_entries.size(); }
    std::size_t bytes() const { return m_bytes; }

  private:
    struct Key {
        double radius, sigma;
        int steps, phaseX, phaseY;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    struct Entry {
        Key key;
        DabMask mask;
    };

    static constexpr std::size_t SeenLimit = 4096;

    std::size_t m_budget;
    std::size_t m_bytes{0};
    std::unordered_set<Key, KeyHash> m_seen;
    DabMask m_scratch;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
};

} // namespace pm::raster

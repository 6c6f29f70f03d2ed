// Unfiltering rows of stored layer PNGs: the first bytes pick the layout,
// the rest are the inflated image data, as a hostile document could hold.
#include "codec/PngRows.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    static const std::vector<std::uint8_t> palette = [] {
        std::vector<std::uint8_t> p(1024);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(i * 7);
        return p;
    }();
    pm::codec::PngLayout layout{static_cast<std::uint32_t>(1 + data[0] % 64),
                                static_cast<std::uint32_t>(1 + data[1] % 64), data[2], data[3]};
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(layout.width) * layout.height * 4);
    pm::codec::unfilterToRgba(data + 4, size - 4, layout, palette.data(), rgba.data());
    std::vector<std::uint8_t> filtered(pm::codec::filteredSize(layout.width, layout.height));
    pm::codec::filterRgbaRows(rgba.data(), layout.width, layout.height, filtered.data());
    return 0;
}

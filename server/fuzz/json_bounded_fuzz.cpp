/*
 * Runs arbitrary bytes through the bounded JSON parser and serializes again any value it does not
 * discard.
 */
#include "json_bounded.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto value = pm::parse_json_bounded(text);
    if (!value.is_discarded())
        (void)value.dump();
    return 0;
}

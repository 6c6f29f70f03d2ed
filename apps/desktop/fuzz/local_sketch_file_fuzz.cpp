// Sketch files come from disk, where anything may have been left: the
// decoder must never crash, and whatever it accepts must survive a write
// and a read unchanged.
#include "lib/local_sketch_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto decoded = pm::desktop::decode_local_sketch_text(text);
    if (!decoded.ok())
        return 0;
    auto again = pm::desktop::decode_local_sketch_text(pm::desktop::encode_local_sketch(decoded.value()));
    if (!again.ok() || !(again.value() == decoded.value()))
        std::abort();
    return 0;
}

#include "realtime_codec.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Every frame a socket can send: text in both protocol versions, binary
// pushes, and the change filters carried inside joins. Whatever decodes is
// encoded again the way the hub forwards it.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string frame(reinterpret_cast<char const*>(data), size);
    for (auto vsn : {pm::Vsn::V1, pm::Vsn::V2}) {
        if (auto m = pm::decode_text(frame, vsn)) {
            (void)pm::encode_text(*m, vsn);
            if (auto b = pm::broadcast_from_message(*m))
                (void)pm::encode_text(pm::broadcast_as_message(*b), vsn);
        }
    }
    if (auto b = pm::decode_push(frame)) {
        (void)pm::encode_broadcast(*b);
        (void)pm::encode_text(pm::broadcast_as_message(*b), pm::Vsn::V1);
    }
    if (auto f = pm::parse_change_filter(frame))
        (void)f->matches(nlohmann::json{{f->column, frame}});
    return 0;
}

// Anything on the machine can connect to the sign-in port. Whatever it
// sends, the answer is one of the two fixed ones, and a callback address is
// only ever the fixed base followed by a "/callback..." target.
#include "oauth/callback_request.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    using namespace pm::desktop;
    if (size > kCallbackRequestLimit)
        size = kCallbackRequestLimit;
    auto decision = decide_callback_answer(std::span<char const>(reinterpret_cast<char const*>(data), size));
    if (decision.callback_address) {
        std::string prefix = std::string(kCallbackAddressBase) + std::string(kCallbackPathPrefix);
        if (decision.answer != signed_in_answer() || !decision.callback_address->starts_with(prefix))
            std::abort();
    } else if (decision.answer != not_found_answer()) {
        std::abort();
    }
    return 0;
}

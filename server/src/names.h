#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pm {

// How a user-visible name (display name, the name given at sign-up or on the
// sign-in stand-in) fared when made presentable.
enum class NameCheck { Ok, Empty, TooLong, Invalid };

struct CleanName {
    NameCheck check = NameCheck::Ok;
    std::string value;
};

inline constexpr std::size_t kMaxNameChars = 40;

// Drops control, zero-width, direction-changing and other invisible
// characters, turns every kind of space into one ASCII space between words,
// and counts what is left in characters (code points). With `cut`, a longer
// name is shortened to `max_chars` instead of being refused. Text that is not
// UTF-8 is Invalid. Linear in the input; no recursion.
CleanName clean_user_name(std::string_view raw, std::size_t max_chars = kMaxNameChars, bool cut = false);

// Characters (UTF-8 code points) in `s`; nullopt-like SIZE_MAX when `s` is not UTF-8.
std::size_t utf8_length(std::string_view s);

// True when `value` may go into an HTTP header as is: no control characters
// (CR and LF would split the answer; NUL and the rest confuse proxies).
bool header_value_safe(std::string_view value);

} // namespace pm

#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pm::desktop {

inline constexpr std::string_view kCallbackBindAddress = "127.0.0.1";
inline constexpr unsigned short kCallbackPort = 19847;
inline constexpr std::string_view kCallbackPathPrefix = "/callback";
inline constexpr std::string_view kCallbackAddressBase = "http://127.0.0.1:19847";
inline constexpr std::string_view kRedirectAddress = "http://127.0.0.1:19847/callback";
inline constexpr std::size_t kCallbackRequestLimit = 8192;

// The page the browser shows after the redirect, and the two whole answers.
std::string_view signed_in_page();
std::string const& signed_in_answer();
std::string_view not_found_answer();

struct CallbackDecision {
    std::string answer;
    // Set when the target began with "/callback": the base plus the target
    // exactly as received. The document decides whether it is a real sign-in.
    std::optional<std::string> callback_address;
};

// Decides the answer from the first line of the bytes read; the method is
// not looked at and nothing but the target matters.
CallbackDecision decide_callback_answer(std::span<char const> request);

// The request target of a request's first line ("/" when there is none),
// after lossy UTF-8 decoding.
std::string request_target(std::span<char const> request);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string decode_utf8_lossy(std::span<char const> bytes);

} // namespace pm::desktop

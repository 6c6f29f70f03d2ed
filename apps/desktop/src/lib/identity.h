#pragma once

#include <string_view>

namespace pm::desktop {

// Fixed at build time (a release build may set another version, see
// host_config.cpp); the identifier names the per-user data folder and the
// OS registrations.
inline constexpr std::string_view kProductName = "Pennymoth";
inline constexpr std::string_view kVersion = "0.1.5";
inline constexpr std::string_view kIdentifier = "com.pennymoth.desktop";
inline constexpr std::string_view kDescription = "Pennymoth desktop app";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkScheme = "pennymoth";

} // namespace pm::desktop

#pragma once

#include "lib/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pm::desktop {

// Minisign keys and signatures, in their text forms, over Ed25519.
//
// A public key is base64("Ed" | key id (8 bytes) | Ed25519 key (32 bytes)),
// usually under an "untrusted comment:" line. A signature file holds four
// lines: an untrusted comment, base64(algorithm | key id | signature), a
// "trusted comment: " line, and base64 of the global signature over the
// signature bytes followed by the trusted comment's text. The algorithm "ED"
// signs the BLAKE2b-512 hash of the file; the legacy "Ed" (the whole file)
// is refused, since it would need the whole release in memory.
struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// Takes the key as the bare base64 line, as the two-line text, or as that
// two-line text base64-encoded once more (how the host's setting holds it).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Takes the signature file's text, or that text base64-encoded (how the
// update manifest carries it).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// BLAKE2b-512 of a file, read in blocks.
Result<std::array<unsigned char, 64>> blake2b_file(std::filesystem::path const& path);

// Checks the trusted comment and the signature of a file's hash. Errors are
// the updater's messages, shown to the user as they are.
Result<Unit> verify_minisign(MinisignPublicKey const& key, MinisignSignature const& signature,
                             std::array<unsigned char, 64> const& file_hash);

// Base64 (standard alphabet, padded) both ways; decoding ignores nothing.
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

} // namespace pm::desktop

#pragma once

// A downloaded build, before anything is replaced: the archive's signature, our own unpacking, and
// the bundle found inside.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wording.hpp"

namespace ferrowin::updates {

inline constexpr std::string_view BAD_SIGNATURE = platform::wording::UPDATE_NOT_INTACT;
inline constexpr std::string_view UNREADABLE = "The downloaded update was not readable.";
inline constexpr std::string_view UNSAFE_PATH = "The update contained an unsafe path.";
inline constexpr std::string_view NO_APPLICATION = "The update did not contain an application.";
inline constexpr std::string_view NOT_RUNNABLE = "The update had no runnable application inside it.";
inline constexpr std::string_view TOO_LARGE =
    "The update is far larger than any build, so it has not been unpacked.";

// The raw 32 bytes of an Ed25519 public key written in Base64 (white space around it ignored), or absent.
std::optional<std::string> public_key_from_base64(std::string_view text);

// Whether `signature` (Base64 of an Ed25519 signature, white space around it ignored) signs `data`
// under the 32-byte public key `public_key`. False on any malformed input; never throws.
bool signature_matches(std::string_view data, std::string_view signature, std::string_view public_key);

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // unpacked, all entries together
  std::size_t max_entries = 50000;
};

// Unpacks a zip archive into the existing folder `into`. Every entry is checked first, and nothing is
// written unless all pass: an absolute name, a "..", a "\" or NUL, a symbolic link whose target leaves
// the folder, or a device, pipe or socket gives UpdateError UNSAFE_PATH; more entries or bytes than
// `limits` give TOO_LARGE; an archive that cannot be read gives UNREADABLE. Modes are kept (without
// set-id bits) and links inside the folder are kept. On an error part of the folder may be written:
// the caller removes it.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
            const UnpackLimits& limits = {});

// The first folder at the top of `staging` (by name) that holds `bin/ferrowin`, or absent.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& staging);

// Throws UpdateError NOT_RUNNABLE unless the bundle's `bin/ferrowin` is a regular executable file
// that answers `--version` with `version` within `limit`.
void verify_bundle(const std::filesystem::path& bundle, std::string_view version,
                   std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace ferrowin::updates

#pragma once

// Which version runs, where it is installed, and what the product's site offers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updates/version.hpp"

namespace ferrowin::updates {

// The file in an installed folder that names its version, and the one holding the update key.
inline constexpr std::string_view VERSION_FILE = "version";
inline constexpr std::string_view KEY_FILE = "update-key";

// The installed folder the executable belongs to: `<prefix>/lib/ferrowin` when `executable` is its
// `bin/ferrowin`. Absent otherwise (a build folder, a checkout). Never fails.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

// The installed folder of this very process, or absent.
std::optional<std::filesystem::path> running_bundle();

// The version an installed folder names in its `version` file, trimmed; "0" when it is missing or empty.
std::string version_in(const std::filesystem::path& bundle);

// The running version, read once at first use: that of the running bundle ("0" when its file is missing), or
// of the folder laid out as one that this program runs from (`bin/ferrowin` beside a `version` file, as an
// unpacked update is), else the version this program was built as.
std::string current_version();

// The update key in an installed folder: Base64 of the raw 32-byte Ed25519 public key. Absent when the
// file is missing or does not hold exactly such a key.
std::optional<std::string> update_key_in(const std::filesystem::path& bundle);

// The user agent of every request to the site: the program's name alone.
inline constexpr std::string_view ANONYMOUS_AGENT = "Ferrowin";

// The manifest of a site: `<site>/version.json`; empty when `site` is empty.
std::string manifest_address(std::string_view site);

// The update the manifest at `manifest_url` offers over `installed`, or absent: an address that is
// neither https:// nor http:// to a loopback host (never requested), no answer within `limit`, an
// answer other than 200, larger than 1 MiB or not a manifest, or nothing newer. Never throws.
std::optional<Update> check(const std::string& manifest_url, std::string_view installed,
                            std::chrono::milliseconds limit = std::chrono::seconds(8));

}  // namespace ferrowin::updates

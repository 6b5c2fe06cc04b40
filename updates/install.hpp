#pragma once

// Installing a newer build over the running one: the download, checked before anything is replaced,
// and the swap, which a detached script makes once this program has quit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wording.hpp"
#include "updates/version.hpp"

namespace ferrowin::updates {

inline constexpr std::string_view LATEST = "You're on the latest version.";
inline constexpr std::string_view NOT_INSTALLED = "Updating only works from the installed application.";
inline constexpr std::string_view NO_KEY =
    "This build of Ferrowin has no update key, so it cannot tell a genuine update from a forged one and "
    "installs none. Install a newer version the way you installed this one.";
inline constexpr std::string_view DOWNLOAD_FAILED = "Could not download the update:";
inline constexpr std::string_view PACKAGED = platform::wording::UPDATE_BY_PACKAGE_MANAGER;

// Where this process runs from and what it may do there.
struct Installation {
  std::optional<std::filesystem::path> bundle;  // the running installed folder
  std::string key;                              // raw Ed25519 public key; empty when the build has none

  // This process's own.
  static Installation running();
  // The one at `bundle` (its key read from the folder).
  static Installation at(const std::filesystem::path& bundle);

  // Why no update can be checked for or installed here, in words: not installed, or no key. Absent
  // when one can.
  std::optional<std::string> cannot_check() const;
  // Why a found update cannot be installed in place, in words that say how to update this copy the way
  // it was installed (a package manager's folder, or one this user cannot write). Absent when it can.
  std::optional<std::string> cannot_install() const;
};

struct DownloadLimits {
  std::chrono::milliseconds time{std::chrono::seconds(120)};
  std::uint64_t max_archive_bytes = std::uint64_t{512} << 20;
};

// A new build unpacked and verified, waiting in its staging folder.
struct Staged {
  std::filesystem::path staging;  // beside the installed folder, on the same file system
  std::filesystem::path bundle;   // inside `staging`
};

// Downloads the update's archive into a fresh staging folder beside `installation.bundle`, checks its
// signature (at the archive's address followed by ".sig") against `installation.key` before anything
// of it is unpacked, unpacks it, finds the bundle at its top and verifies that it runs as
// `update.version`. Throws UpdateError with words for the user; the staging folder is then removed and
// nothing else has changed. Staging and swap folders left by an earlier, interrupted install are
// removed first.
Staged download(const Update& update, const Installation& installation, const DownloadLimits& limits = {});

// Writes the swap script into a fresh folder beside the installed one and starts it detached: once
// every process running from the installed folder has ended it checks the staged bundle is still the
// one verified, exchanges the two folders in one step, removes the old one and starts the new version
// as the desktop does. Throws UpdateError when the script cannot be written or started (the staging
// folder is then removed).
void install(const Staged& staged, const Installation& installation);

// The swap script's text; every path reaches it as an argument.
std::string_view swap_script();

}  // namespace ferrowin::updates

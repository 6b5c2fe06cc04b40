#pragma once

// Starting the app when the person logs in: an XDG autostart entry the desktop session reads,
// $XDG_CONFIG_HOME/autostart/ferrowin.desktop (default ~/.config/autostart/).

#include <filesystem>
#include <string>

namespace ferrowin::platform {

// Where the entry lies.
std::filesystem::path autostart_entry();

// Whether the entry is there. Never throws.
bool starts_at_login();

// The entry's text: `program` started as the desktop entry starts it, the path quoted and escaped as
// an Exec line requires.
std::string autostart_text(const std::filesystem::path& program);

// Writes the entry naming `program` (whole, owner-only, by atomic rename), or removes it. Throws
// util::FileError naming the file when it cannot be written or removed.
void set_start_at_login(bool on, const std::filesystem::path& program);

}  // namespace ferrowin::platform

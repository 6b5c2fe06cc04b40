#pragma once

#include <filesystem>
#include <optional>

namespace ferrowin::app {

inline constexpr int FIRST_PORT = 8787;
inline constexpr int PORT_TRIES = 3;

// Whether `executable` runs as installed: its page lies in ../share/ferrowin/static rather than in a
// static folder beside it (where the build puts it).
bool installed(const std::filesystem::path& executable);

// The settings file the desktop entry uses: DEFAULT_CONFIG when it exists or the program is installed,
// else the first `config.toml` in the five folders above `executable` (nearest first), else
// DEFAULT_CONFIG.
std::filesystem::path choose_settings_file(const std::filesystem::path& executable);

// The first of 8787, 8788 and 8789 on which nothing answers on 127.0.0.1, else a port the system
// assigns. Never throws; 0 when even the system could not offer one.
int choose_port();

// The desktop entry: chooses the settings file and the port and runs the program as the windowed app.
int run();

}  // namespace ferrowin::app

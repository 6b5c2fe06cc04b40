#pragma once

// The window's size and place, kept between launches in a small state file of the application folder.
// Nothing here needs a display, so the rules can be checked anywhere.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrowin::web::window {

inline constexpr int MIN_W = 520;
inline constexpr int MIN_H = 420;
inline constexpr int DEFAULT_W = 1280;
inline constexpr int DEFAULT_H = 840;
// The largest size kept; anything above it is taken for a damaged file.
inline constexpr int MAX_SIDE = 32768;
// The state file in the application folder, and the name the frame is kept under inside it.
inline constexpr std::string_view FRAME_FILE = "window.json";
inline constexpr std::string_view FRAME_AUTOSAVE = "FerrowinMainWindow";

// A size in the window's own units (content, without decorations), and where its outer frame sits
// when the display server tells (absent where it does not, as under Wayland).
struct Frame {
  int width = DEFAULT_W;
  int height = DEFAULT_H;
  std::optional<int> x{};
  std::optional<int> y{};
  bool maximized = false;
};

// A monitor's usable area.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The frame saved in `file`, absent when there is none or it cannot be used (unreadable, not JSON,
// sizes missing or out of range). Never throws.
std::optional<Frame> load_frame(const std::filesystem::path& file);

// Writes the frame whole to `file` (mode 0600, by atomic rename), keeping whatever else the file holds.
// False when it could not be written; the old file is then left as it was. Never throws.
bool save_frame(const std::filesystem::path& file, const Frame& frame);

// The saved frame made to fit the monitors there are now: the size between the minimum and the largest
// area, the place kept only when the top of the window (its drag strip) lands on one of them, so a
// window saved on a monitor that is gone opens centred instead.
Frame fit(Frame frame, const std::vector<Area>& areas);

}  // namespace ferrowin::web::window

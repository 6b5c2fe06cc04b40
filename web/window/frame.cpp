/*
 * Keeps a window's size and place in a JSON file and adapts them to the monitors at hand.
 * load_frame reads one entry of the document and gives nothing when its size is unusable,
 * save_frame replaces that entry, and fit bounds the size and drops a place that can't be reached.
 */
#include "web/window/frame.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "util/files.hpp"
#include "util/json_text.hpp"

namespace ferrowin::web::window {

namespace {

// How much of the window's top must lie on a monitor for the saved place to be used: enough of the
// drag strip to take hold of.
constexpr int GRIP = 40;

// A fraction, a string or an out-of-range number counts as missing; the range is checked on 64
// bits, before narrowing to int.
std::optional<int> number(const nlohmann::json& frame, const char* key) {
  const auto it = frame.find(key);
  if (it == frame.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < -MAX_SIDE || value > MAX_SIDE) return std::nullopt;
  return static_cast<int>(value);
}

nlohmann::json read_document(const std::filesystem::path& file) {
  try {
    if (auto text = util::read_file(file)) {
      auto doc = util::parse_json(*text);
      if (doc.is_object()) return doc;
    }
  } catch (const std::exception&) {  // a damaged file is replaced by the next save
  }
  return nlohmann::json::object();
}

}  // namespace

std::optional<Frame> load_frame(const std::filesystem::path& file) {
  const nlohmann::json doc = read_document(file);
  const auto it = doc.find(std::string(FRAME_AUTOSAVE));
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  const auto width = number(*it, "width");
  const auto height = number(*it, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  Frame frame{.width = *width, .height = *height};
  const auto x = number(*it, "x");
  const auto y = number(*it, "y");
  // Half a place is dropped while the size is kept.
  if (x && y) {
    frame.x = x;
    frame.y = y;
  }
  const auto maximized = it->find("maximized");
  frame.maximized = maximized != it->end() && maximized->is_boolean() && maximized->get<bool>();
  return frame;
}

bool save_frame(const std::filesystem::path& file, const Frame& frame) {
  // Starts from the stored document so that its other entries survive the write.
  nlohmann::json doc = read_document(file);
  nlohmann::json saved{{"width", frame.width}, {"height", frame.height}, {"maximized", frame.maximized}};
  if (frame.x && frame.y) {
    saved["x"] = *frame.x;
    saved["y"] = *frame.y;
  }
  doc[std::string(FRAME_AUTOSAVE)] = std::move(saved);
  try {
    util::write_file_atomic(file, doc.dump(2) + "\n");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Frame fit(Frame frame, const std::vector<Area>& areas) {
  int widest = MAX_SIDE;
  int tallest = MAX_SIDE;
  if (!areas.empty()) {
    widest = std::max_element(areas.begin(), areas.end(), [](const Area& a, const Area& b) {
               return a.width < b.width;
             })->width;
    tallest = std::max_element(areas.begin(), areas.end(), [](const Area& a, const Area& b) {
                return a.height < b.height;
              })->height;
  }
  // Widest and tallest may come from different monitors. The inner max keeps the upper bound from
  // falling below the lower, which std::clamp does not allow.
  frame.width = std::clamp(frame.width, MIN_W, std::max(MIN_W, widest));
  frame.height = std::clamp(frame.height, MIN_H, std::max(MIN_H, tallest));
  if (frame.x && frame.y) {
    const int left = *frame.x;
    const int top = *frame.y;
    // Needs the clamped width. On an area from 0 to 1920, a frame 800 wide at 1890 overlaps by 30
    // and loses its place; at 1880 it overlaps by 40 and keeps it if its top fits too. With no
    // areas, the place is dropped.
    const bool reachable = std::any_of(areas.begin(), areas.end(), [&](const Area& a) {
      const int overlap = std::min(left + frame.width, a.x + a.width) - std::max(left, a.x);
      return overlap >= GRIP && top >= a.y && top + GRIP <= a.y + a.height;
    });
    if (!reachable) {
      frame.x.reset();
      frame.y.reset();
    }
  }
  return frame;
}

}  // namespace ferrowin::web::window

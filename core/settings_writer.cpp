// The settings writers change only the lines they own, so comments and anything else a person put
// in the file survive a change made from the page.

#include <cmath>
#include <mutex>

#include "core/config.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "platform/app_folder.hpp"
#include "platform/wording.hpp"

namespace ferrowin::core {

namespace {

// Writes come from several request threads; each reads and rewrites the whole file.
std::mutex write_mutex;

std::vector<std::string> new_file_header() {
  std::string first(platform::wording::SETTINGS_HEADER_FIRST);
  std::string folder = platform::shorten_home(platform::app_folder()) + "/";
  first.replace(first.find("{folder}"), 8, folder);
  return {first, "# Written by the app when you change something in Settings; safe to edit by",
          "# hand as well -- anything you add outside the keys below is left alone."};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(current));
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

bool is_table_header(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']';
}

// The key a line sets: its text before the first "=", trimmed; absent for comment lines.
std::optional<std::string_view> line_key(std::string_view line) {
  std::string_view lead = util::trim(line);
  if (!lead.empty() && lead.front() == '#') return std::nullopt;
  return util::trim(line.substr(0, line.find('=')));
}

void write_table(const fs::path& path, std::string_view table,
                 const std::vector<std::pair<std::string, std::string>>& values) {
  auto existing = util::read_file(path);
  std::vector<std::string> lines = existing ? split_lines(*existing) : new_file_header();

  std::string header = "[" + std::string(table) + "]";
  auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return util::trim(l) == header; });
  std::size_t start = 0;
  if (found != lines.end()) {
    start = static_cast<std::size_t>(found - lines.begin()) + 1;
  } else {
    lines.emplace_back();
    lines.push_back(header);
    start = lines.size();
  }
  std::size_t end = start;
  while (end < lines.size() && !is_table_header(util::trim(lines[end]))) ++end;

  std::vector<std::string> body(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                lines.begin() + static_cast<std::ptrdiff_t>(end));
  std::size_t blanks = 0;
  while (!body.empty() && util::trim(body.back()).empty()) {
    body.pop_back();
    ++blanks;
  }
  for (const auto& [key, value] : values) {
    std::string line = key + " = " + value;
    std::string_view wanted = key;
    auto same_key = [wanted](const std::string& l) { return line_key(l) == wanted; };
    if (auto it = std::find_if(body.begin(), body.end(), same_key); it != body.end()) {
      *it = line;
    } else {
      body.push_back(line);
    }
  }
  body.insert(body.end(), blanks, std::string());

  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  text = std::string(util::trim_right(text)) + "\n";
  util::write_file_atomic(path, text);
}

// A whole number from a page value: numbers truncate toward zero, text must spell a whole number.
std::optional<std::int64_t> to_whole_number(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if (std::fabs(d) >= 9.2e18) return d < 0 ? INT64_MIN : INT64_MAX;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return util::parse_whole_number(v.get<std::string>());
  return std::nullopt;
}

}  // namespace

bool truthy(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();  // arrays and objects
}

nlohmann::ordered_json write_scope(const fs::path& path, const nlohmann::json& values) {
  nlohmann::ordered_json applied = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string_view key : WRITABLE) {
    const nlohmann::json* value = util::member(values, key);
    if (value == nullptr) continue;
    if (key == "lookback_days") {
      auto days = to_whole_number(*value);
      if (!days) continue;
      std::int64_t clamped = std::clamp<std::int64_t>(*days, 1, 3650);
      applied[std::string(key)] = clamped;
      lines.emplace_back(key, std::to_string(clamped));
    } else {
      bool on = truthy(*value);
      applied[std::string(key)] = on;
      lines.emplace_back(key, on ? "true" : "false");
    }
  }
  if (lines.empty()) return applied;
  std::lock_guard lock(write_mutex);
  write_table(path, "scope", lines);
  return applied;
}

std::string write_calendar_target(const fs::path& path, std::string_view target) {
  std::string t(util::trim(target));
  if (t.empty() || t.find_first_of("\"\\\n\r") != std::string::npos) return {};
  std::lock_guard lock(write_mutex);
  write_table(path, "run", {{"calendar_target", "\"" + t + "\""}});
  return t;
}

nlohmann::ordered_json write_addons(const fs::path& path, const nlohmann::json& values) {
  nlohmann::ordered_json applied = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> lines;
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) {
      if (std::find(ADDON_IDS.begin(), ADDON_IDS.end(), key) == ADDON_IDS.end()) continue;
      bool on = truthy(value);
      applied[key] = on;
      lines.emplace_back(key, on ? "true" : "false");
    }
  }
  if (lines.empty()) return applied;
  std::lock_guard lock(write_mutex);
  write_table(path, "addons", lines);
  return applied;
}

}  // namespace ferrowin::core

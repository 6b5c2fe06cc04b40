#include "addons/registry.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/config.hpp"
#include "util/files.hpp"

namespace ferrowin::addons {

namespace {

constexpr std::string_view STATIC_PREFIX = "/static/";

std::string_view without_query(std::string_view path) {
  return path.substr(0, path.find('?'));
}

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool under_route(std::string_view path, std::string_view route) {
  if (!path.starts_with(route)) return false;
  return path.size() == route.size() || path[route.size()] == '/';
}

// The static file handler serves the last segment of the path, so the gate must judge the same
// name: otherwise "/static/x/orvel.js" would slip past it and deliver a switched-off pane script.
std::string_view static_name(std::string_view path) {
  std::string_view rest = path.substr(STATIC_PREFIX.size());
  return rest.substr(rest.find_last_of('/') + 1);
}

// Whether the settings text, as TOML, has anything at all under the key `addons`. A root value of
// another kind counts too: appending an `[addons]` table to such a file would redefine the key and
// leave a file that no longer loads.
std::optional<bool> mentions_addons(const std::filesystem::path& settings) {
  try {
    std::string text = util::read_file(settings).value_or(std::string());
    toml::table root = toml::parse(text, settings.string());
    return root.contains("addons");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

const Addon* by_id(std::string_view id) {
  auto it = std::find_if(ADDONS.begin(), ADDONS.end(), [id](const Addon& a) { return a.id == id; });
  return it == ADDONS.end() ? nullptr : &*it;
}

bool owns(const Addon& addon, std::string_view path) {
  path = without_query(path);
  if (path.starts_with(STATIC_PREFIX) && listed(addon.static_files, static_name(path))) return true;
  return std::any_of(addon.routes.begin(), addon.routes.end(),
                     [path](std::string_view route) { return under_route(path, route); });
}

const Addon* owner(std::string_view path) {
  auto it = std::find_if(ADDONS.begin(), ADDONS.end(), [path](const Addon& a) { return owns(a, path); });
  return it == ADDONS.end() ? nullptr : &*it;
}

std::set<std::string> enabled(const std::optional<std::filesystem::path>& settings) {
  std::set<std::string> on;
  if (!settings) return on;
  try {
    std::map<std::string, bool> switches = core::load_addons(*settings);
    for (const Addon& addon : ADDONS) {
      auto it = switches.find(std::string(addon.id));
      if (it != switches.end() && it->second) on.emplace(addon.id);
    }
  } catch (const std::exception&) {
    on.clear();  // an unusable file means every add-on is off, never a partial answer
  }
  return on;
}

bool allowed(std::string_view path, const std::optional<std::filesystem::path>& settings) {
  const Addon* addon = owner(path);
  if (addon == nullptr) return true;
  return enabled(settings).count(std::string(addon->id)) > 0;
}

nlohmann::ordered_json catalogue(const std::optional<std::filesystem::path>& settings,
                                 const std::map<std::string, nlohmann::ordered_json>& extra) {
  std::set<std::string> on = enabled(settings);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Addon& addon : ADDONS) {
    std::string id(addon.id);
    nlohmann::ordered_json item = {
        {"id", id},
        {"name", addon.name},
        {"subtitle", addon.subtitle},
        {"summary", addon.summary},
        {"entry", addon.entry},
        {"enabled", on.count(id) > 0},
    };
    if (auto it = extra.find(id); it != extra.end() && it->second.is_object()) {
      for (const auto& [key, value] : it->second.items()) item[key] = value;
    }
    list.push_back(std::move(item));
  }
  return list;
}

std::set<std::string> carry_over(const std::optional<std::filesystem::path>& settings,
                                 const std::filesystem::path& state_file) {
  std::set<std::string> applied;
  std::error_code ec;
  if (!settings || !std::filesystem::exists(state_file, ec)) return applied;
  std::optional<bool> has_table = mentions_addons(*settings);
  if (!has_table || *has_table) return applied;
  try {
    nlohmann::json all_on = nlohmann::json::object();
    for (const Addon& addon : ADDONS) all_on[std::string(addon.id)] = true;
    nlohmann::ordered_json written = core::write_addons(*settings, all_on);
    for (const auto& [id, value] : written.items()) {
      if (core::truthy(value)) applied.insert(id);
    }
  } catch (const std::exception&) {
    applied.clear();
  }
  return applied;
}

}  // namespace ferrowin::addons

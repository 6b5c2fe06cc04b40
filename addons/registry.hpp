#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace ferrowin::addons {

// One optional project the application can host next to the core. The registry is fixed in the
// program, so every field refers to static data.
struct Addon {
  std::string_view id;                             // the key in `[addons]`
  std::string_view name;                           // shown name
  std::string_view subtitle;                       // one word under the name
  std::string_view summary;                        // one sentence for the Add-ons menu
  std::string_view entry;                          // the pane script the page loads
  std::span<const std::string_view> static_files;  // names under /static/ that belong to it
  std::span<const std::string_view> routes;        // path prefixes that belong to it
};

namespace detail {
inline constexpr std::array<std::string_view, 1> ORVEL_STATIC{"orvel.js"};
inline constexpr std::array<std::string_view, 1> ORVEL_ROUTES{"/api/orvel"};
inline constexpr std::array<std::string_view, 1> GANTREY_STATIC{"gantrey.js"};
inline constexpr std::array<std::string_view, 1> GANTREY_ROUTES{"/gantrey"};
}  // namespace detail

// Every add-on, in the order the menu and the project bar show them.
inline constexpr std::array<Addon, 2> ADDONS{{
    {"orvel", "Orvel", "Scholarships",
     "Scholarship deadlines worked back into steps, essay drafts you approve, and a filler for the "
     "application forms.",
     "orvel.js", detail::ORVEL_STATIC, detail::ORVEL_ROUTES},
    {"gantrey", "Gantrey", "Freebies",
     "Birthday rewards and sign-up freebies near you, planned around when they can be claimed.", "gantrey.js",
     detail::GANTREY_STATIC, detail::GANTREY_ROUTES},
}};

// The registry entry with this id, or nullptr when no add-on has it.
const Addon* by_id(std::string_view id);

// Whether a request path (query ignored) belongs to the add-on: one of its static files under
// /static/, one of its routes, or a path below a route. Never fails.
bool owns(const Addon& addon, std::string_view path);

// The first add-on that owns the path, or nullptr for the core's own paths. Never fails.
const Addon* owner(std::string_view path);

// The ids of the add-ons switched on (value exactly the boolean true), read afresh from the settings
// file on each call. A missing, unreadable or malformed file, or an absent path, gives the empty set;
// never throws.
std::set<std::string> enabled(const std::optional<std::filesystem::path>& settings);

// Whether the server may answer a request for this path: always for core paths (the settings file
// is not read for them), for an add-on's paths only while it is switched on. Never throws.
bool allowed(std::string_view path, const std::optional<std::filesystem::path>& settings);

// The Add-ons menu: a JSON array with one object per add-on in registry order holding id, name,
// subtitle, summary, entry and enabled, followed by the members of `extra[id]` in their order
// (entries that are not objects, and ids that are not add-ons, are ignored). Never throws; an
// unusable settings file shows every add-on off.
nlohmann::ordered_json catalogue(const std::optional<std::filesystem::path>& settings,
                                 const std::map<std::string, nlohmann::ordered_json>& extra = {});

// Keeps both add-ons on for an installation that used them before they could be switched: when the
// add-on state file exists and the settings file (absent counts as empty) parses and has no
// `addons` entry, switches every add-on on and returns the ids applied. Returns the empty set and
// changes nothing otherwise, including when the settings file cannot be read, parsed or written;
// never throws.
std::set<std::string> carry_over(const std::optional<std::filesystem::path>& settings,
                                 const std::filesystem::path& state_file);

}  // namespace ferrowin::addons

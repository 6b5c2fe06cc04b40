#include "web/addon_routes.hpp"

#include <map>
#include <system_error>

#include "addons/registry.hpp"
#include "core/config.hpp"
#include "platform/app_folder.hpp"
#include "util/files.hpp"

namespace ferrowin::web::addon_routes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOT_BUILT = "Not available in this build.";

fs::path chosen_or(const std::optional<fs::path>& chosen, const fs::path& fallback) {
  return chosen ? util::expand_user(chosen->string()) : fallback;
}

// Where an add-on's own data lives unless the environment names a place: under the application folder.
fs::path data_folder(std::string_view id) {
  return platform::app_folder() / "addons" / std::string(id);
}

// The scholarship tracker page the Orvel pane reads its awards from.
fs::path orvel_page(const core::Environment& env) {
  return chosen_or(env.orvel_page, data_folder("orvel") / "index.html");
}

// The Gantrey project folder; its offers file says whether the pane has anything to show.
fs::path gantrey_folder(const core::Environment& env) {
  return chosen_or(env.gantrey_dir, data_folder("gantrey"));
}

// Whether this build delivers the add-on's pane script; without it there is nothing to switch on.
bool built(const Context& ctx, const addons::Addon& addon) {
  const fs::path& dir = ctx.options().static_dir;
  std::error_code ec;
  return !dir.empty() && fs::is_regular_file(dir / std::string(addon.entry), ec);
}

std::map<std::string, nlohmann::ordered_json> readiness(const Context& ctx) {
  const core::Environment& env = ctx.options().env;
  std::error_code ec;
  std::map<std::string, nlohmann::ordered_json> extra;
  const fs::path page = orvel_page(env);
  if (fs::is_regular_file(page, ec)) {
    extra["orvel"] = {{"ready", true}};
  } else {
    extra["orvel"] = {{"ready", false}, {"note", "Reads its awards from " + page.string() + "."}};
  }
  const fs::path folder = gantrey_folder(env);
  if (fs::is_regular_file(folder / "src" / "data" / "offers.json", ec)) {
    extra["gantrey"] = {{"ready", true}};
  } else {
    extra["gantrey"] = {{"ready", false}, {"note", "Gantrey not found at " + folder.string()}};
  }
  for (const addons::Addon& addon : addons::ADDONS) {
    auto& entry = extra[std::string(addon.id)];
    const bool available = built(ctx, addon);
    entry["available"] = available;
    if (!available) {
      entry["ready"] = false;
      entry["note"] = std::string(NOT_BUILT);
    }
  }
  return extra;
}

}  // namespace

nlohmann::ordered_json list(Context& ctx, const Call&) {
  return {{"addons", addons::catalogue(ctx.settings_path(), readiness(ctx))}};
}

nlohmann::ordered_json change(Context& ctx, const Call& call) {
  // Switching on what this build lacks would only open an empty tab; nothing is written then.
  if (call.body.is_object()) {
    for (const addons::Addon& addon : addons::ADDONS) {
      const auto value = call.body.find(std::string(addon.id));
      if (value != call.body.end() && core::truthy(*value) && !built(ctx, addon)) {
        return {{"error",
                 std::string(addon.name) + " is not available in this build, so it cannot be switched on."}};
      }
    }
  }
  try {
    core::write_addons(ctx.settings_path(), call.body);
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
  return list(ctx, call);
}

}  // namespace ferrowin::web::addon_routes

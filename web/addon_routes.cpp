#include "web/addon_routes.hpp"

#include <cstdlib>
#include <map>
#include <system_error>

#include "addons/registry.hpp"
#include "core/config.hpp"
#include "util/files.hpp"

namespace ferrowin::web::addon_routes {

namespace {

namespace fs = std::filesystem;

fs::path from_env_or(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return util::expand_user(value != nullptr && *value != '\0' ? value : fallback);
}

// The scholarship tracker page the Orvel pane reads its awards from.
fs::path orvel_page() { return from_env_or("FERROWIN_ORVEL_PAGE", "~/Claude/Artifacts/quillmere/index.html"); }

// The Gantrey project folder; its offers file says whether the pane has anything to show.
fs::path gantrey_folder() { return from_env_or("FERROWIN_GANTREY_DIR", "~/Projects/kestrine"); }

std::map<std::string, nlohmann::ordered_json> readiness() {
  std::error_code ec;
  std::map<std::string, nlohmann::ordered_json> extra;
  const fs::path page = orvel_page();
  if (fs::is_regular_file(page, ec)) {
    extra["orvel"] = {{"ready", true}};
  } else {
    extra["orvel"] = {{"ready", false}, {"note", "Reads its awards from " + page.string() + "."}};
  }
  const fs::path folder = gantrey_folder();
  if (fs::is_regular_file(folder / "src" / "data" / "offers.json", ec)) {
    extra["gantrey"] = {{"ready", true}};
  } else {
    extra["gantrey"] = {{"ready", false}, {"note", "Gantrey not found at " + folder.string()}};
  }
  return extra;
}

}  // namespace

nlohmann::ordered_json list(Context& ctx, const Call&) {
  return {{"addons", addons::catalogue(ctx.settings_path(), readiness())}};
}

nlohmann::ordered_json change(Context& ctx, const Call& call) {
  try {
    core::write_addons(ctx.settings_path(), call.body);
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
  return list(ctx, call);
}

}  // namespace ferrowin::web::addon_routes

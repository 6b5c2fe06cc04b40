#include "web/addon_routes.hpp"

#include <map>
#include <system_error>

#include "addons/registry.hpp"
#include "core/config.hpp"
#include "util/files.hpp"

namespace ferrowin::web::addon_routes {

namespace {

namespace fs = std::filesystem;

fs::path chosen_or(const std::optional<fs::path>& chosen, const char* fallback) {
  return util::expand_user(chosen ? chosen->string() : std::string(fallback));
}

// The scholarship tracker page the Orvel pane reads its awards from.
fs::path orvel_page(const core::Environment& env) {
  return chosen_or(env.orvel_page, "~/Claude/Artifacts/quillmere/index.html");
}

// The Gantrey project folder; its offers file says whether the pane has anything to show.
fs::path gantrey_folder(const core::Environment& env) { return chosen_or(env.gantrey_dir, "~/Projects/kestrine"); }

std::map<std::string, nlohmann::ordered_json> readiness(const core::Environment& env) {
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
  return extra;
}

}  // namespace

nlohmann::ordered_json list(Context& ctx, const Call&) {
  return {{"addons", addons::catalogue(ctx.settings_path(), readiness(ctx.options().env))}};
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

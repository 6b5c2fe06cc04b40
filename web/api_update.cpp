// The update routes: what the background check offers, and installing it from the page.
#include <chrono>
#include <mutex>
#include <thread>

#include "updates/check.hpp"
#include "updates/install.hpp"
#include "web/api.hpp"
#include "web/api_support.hpp"

namespace ferrowin::web::api {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto QUIT_DELAY = std::chrono::seconds(1);

// One install at a time: a second press waits for the first's answer rather than staging twice.
std::mutex installing;

std::string manifest_of(const Context& ctx) {
  const auto cfg = ctx.config();
  return updates::manifest_address(cfg ? cfg->site() : core::Config{}.site());
}

Json offered(const std::optional<updates::Update>& update) {
  if (!update) return nullptr;
  return Json{{"version", update->version}, {"notes", update->notes}};
}

}  // namespace

void check_for_update(Context& ctx) {
  const auto cfg = ctx.config();
  if (cfg && !cfg->check_for_updates) return;
  const updates::Installation here = updates::Installation::running();
  // Nothing is offered that this copy could not install, and nothing is asked for then either.
  if (here.cannot_install()) {
    ctx.state().set_update(nullptr);
    return;
  }
  const std::string manifest = manifest_of(ctx);
  if (manifest.empty()) {
    ctx.state().set_update(nullptr);
    return;
  }
  ctx.state().set_update(offered(updates::check(manifest, updates::current_version())));
}

Json update(Context& ctx, const Call&) {
  return support::guarded([&]() -> Json {
    std::lock_guard lock(installing);
    const updates::Installation here = updates::Installation::running();
    if (auto no = here.cannot_check()) return support::error(*no);
    const std::string manifest = manifest_of(ctx);
    const auto found = manifest.empty() ? std::nullopt : updates::check(manifest, updates::current_version());
    ctx.state().set_update(offered(found));
    if (!found) return support::error(updates::LATEST);
    if (auto no = here.cannot_install()) return support::error(*no);
    try {
      updates::install(updates::download(*found, here), here);
    } catch (const updates::UpdateError& e) {
      return support::error(e.what());
    }
    // The script waits for this process to end; the answer goes out first.
    std::thread([quit = ctx.options().quit] {
      std::this_thread::sleep_for(QUIT_DELAY);
      if (quit) {
        quit();
      } else {
        std::_Exit(0);
      }
    }).detach();
    return Json{{"ok", true}, {"version", found->version}};
  });
}

}  // namespace ferrowin::web::api

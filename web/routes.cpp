/*
 * Turns a request target into a Reply by looking it up in one of two tables, one for GET and one
 * for POST, whose entries pair a path and a matching rule with a callable body. Small adapters
 * give handlers that return JSON, HTML or shared text the one signature the tables hold. Both
 * answer functions first check whether the target may be asked remotely and then whether its
 * add-on allows it, and only then search. A GET that matches nothing gets the review page, while
 * an unmatched POST gets a JSON error. The tables are built on first use and stay constant.
 */
#include "web/routes.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "addons/registry.hpp"
#include "phone/phone.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "web/addon_routes.hpp"
#include "web/static_files.hpp"

namespace ferrowin::web {

namespace {

// The target still carries its query string, so `exact` fails as soon as a client adds one. Paths
// that take parameters need `prefix` or `before_query`.
enum class Match { exact, prefix, before_query };

using Body = std::function<Reply(Context&, const Call&)>;

// `path` is a view and owns nothing, so it must point at text that outlives the table, as the
// string literals below do.
struct Route {
  std::string_view path;
  Match match;
  Effect effect;
  Body body;
};

bool matches(const Route& route, std::string_view target) {
  switch (route.match) {
    case Match::exact:
      return target == route.path;
    case Match::prefix:
      return target.starts_with(route.path);
    // For "/sw.js?v=2" the '?' is at index 6, so the first six characters, "/sw.js", are compared.
    // Without a '?', find gives npos and substr keeps the whole target.
    case Match::before_query:
      return target.substr(0, target.find('?')) == route.path;
  }
  return false;
}

// Only the function pointer is captured; the context and call arrive with each request, so one
// Body can serve many requests.
Body json_route(nlohmann::ordered_json (*route)(Context&, const Call&)) {
  return [route](Context& ctx, const Call& call) { return Reply::json(route(ctx, call)); };
}

std::optional<std::string> read_static(const Context& ctx, std::string_view name) {
  const auto& dir = ctx.options().static_dir;
  // With an empty folder the joined path would be relative and would read from the process's
  // working directory.
  if (dir.empty()) return std::nullopt;
  try {
    return util::read_file(dir / std::string(name));
  } catch (const std::exception&) {
    return std::nullopt;  // a folder or an unreadable file under a listed name is simply not there
  }
}

// A listed file that exists is sent with its type; any other name gets an empty plain answer, so the
// folder's other contents are never reachable whatever the path says.
Reply static_file(Context& ctx, const Call& call) {
  const std::string name = static_name(call.target);
  // The type is looked up before the disk is touched, so a name without one is never opened. A
  // listed file that cannot be read falls through to the same empty answer, with status 200 rather
  // than 404.
  if (auto type = static_content_type(name)) {
    if (auto bytes = read_static(ctx, name))
      return Reply{200, std::move(*bytes), std::string(*type), static_is_fresh(name), nullptr};
  }
  return Reply{200, {}, "text/plain", false, nullptr};
}

constexpr std::string_view MISSING_PAGE =
    "<!doctype html><meta charset=\"utf-8\"><title>Ferrowin</title>"
    "<p>Ferrowin is running, but the review page's files were not found beside the program.</p>";

// The file is read again for each request, so the tables go into a fresh copy and never pile up.
// If the file cannot be read, a built-in notice is sent instead, also with status 200.
Reply review_page(Context& ctx, const Call&) {
  auto page = read_static(ctx, REVIEW_PAGE);
  if (!page) return Reply{200, std::string(MISSING_PAGE), std::string(HTML), false, nullptr};
  // The page's own scripts read the program's tables, so the tables come before the first of them.
  const std::size_t first_script = page->find("<script");
  // In a page starting "<p>a</p><script>", the tag is found at index 8 and the tables go in there.
  // A page with no script tag gets them at its end, since inserting at npos would throw.
  page->insert(first_script == std::string::npos ? page->size() : first_script, api::page_tables_script());
  return Reply{200, std::move(*page), std::string(HTML), false, nullptr};
}

Body html_route(std::string (*route)(Context&, const Call&)) {
  return [route](Context& ctx, const Call& call) {
    return Reply{200, route(ctx, call), std::string(HTML), false, nullptr};
  };
}

// The text goes in `shared_body` and `body` stays empty; the server then streams from the shared
// string, and the pointer it holds keeps that string alive until sending ends.
Body text_route(std::shared_ptr<const std::string> (*route)(Context&, const Call&)) {
  return [route](Context& ctx, const Call& call) {
    return Reply{200, {}, "application/json", false, route(ctx, call)};
  };
}

// Every GET only reads.
const std::vector<Route>& get_routes() {
  // The first match wins, so a prefix entry must not stand before a longer path it would swallow.
  // "/api/items" also takes "/api/items?status=pending", and the handler receives the full target
  // with its query.
  static const std::vector<Route> routes{
      {"/api/addons", Match::exact, Effect::reads, json_route(addon_routes::list)},
      {"/api/status", Match::exact, Effect::reads, json_route(api::status)},
      {"/api/sources", Match::exact, Effect::reads, json_route(api::sources)},
      {"/api/settings", Match::exact, Effect::reads, json_route(api::settings)},
      {"/api/desktop", Match::exact, Effect::reads, json_route(api::desktop)},
      {"/api/accounts", Match::exact, Effect::reads, json_route(api::accounts)},
      {"/api/calendar", Match::exact, Effect::reads, json_route(api::calendar_state)},
      {"/api/notch", Match::exact, Effect::reads, text_route(api::notch)},
      {"/oauth/callback", Match::prefix, Effect::reads, html_route(api::oauth_callback)},
      {"/api/items", Match::prefix, Effect::reads, text_route(api::items)},
      {"/api/calendar/events", Match::prefix, Effect::reads, json_route(api::calendar_events)},
      {"/api/focus", Match::exact, Effect::reads, json_route(api::focus)},
      {"/api/phone", Match::exact, Effect::reads, json_route(api::phone_info)},
      {"/sw.js", Match::before_query, Effect::reads, static_file},
      {"/static/", Match::prefix, Effect::reads, static_file},
  };
  return routes;
}

// Each entry is exact, so "/api/scan?x=1" matches nothing here. A new route's effect decides
// whether the relay is woken after it, so a route marked `reads` by mistake would leave the
// phone's copy stale.
const std::vector<Route>& post_routes() {
  static const std::vector<Route> routes{
      {"/api/addons", Match::exact, Effect::changes, json_route(addon_routes::change)},
      {"/api/scan", Match::exact, Effect::changes, json_route(api::scan)},
      {"/api/task", Match::exact, Effect::reads, json_route(api::task)},
      {"/api/context", Match::exact, Effect::reads, json_route(api::context)},
      {"/api/schedule", Match::exact, Effect::changes, json_route(api::schedule)},
      {"/api/event/edit", Match::exact, Effect::changes, json_route(api::edit_event)},
      {"/api/event/delete", Match::exact, Effect::changes, json_route(api::delete_event)},
      {"/api/draft", Match::exact, Effect::reads, json_route(api::draft)},
      {"/api/unschedule", Match::exact, Effect::changes, json_route(api::unschedule)},
      {"/api/focus", Match::exact, Effect::reads, json_route(api::set_focus)},
      {"/api/calendar", Match::exact, Effect::changes, json_route(api::choose_calendar)},
      {"/api/open-link", Match::exact, Effect::reads, json_route(api::open_link)},
      {"/api/settings", Match::exact, Effect::changes, json_route(api::change_settings)},
      {"/api/desktop", Match::exact, Effect::changes, json_route(api::change_desktop)},
      {"/api/connect/setup", Match::exact, Effect::changes, json_route(api::connect_setup)},
      {"/api/open-url", Match::exact, Effect::reads, json_route(api::open_url)},
      {"/api/connect", Match::exact, Effect::changes, json_route(api::connect)},
      {"/api/disconnect", Match::exact, Effect::changes, json_route(api::disconnect)},
      {"/api/open-settings", Match::exact, Effect::changes, json_route(api::open_settings)},
      {"/api/update", Match::exact, Effect::changes, json_route(api::update)},
      {"/api/task-done", Match::exact, Effect::changes, json_route(api::task_done)},
      {"/api/decide", Match::exact, Effect::changes, json_route(api::decide)},
      {"/api/phone", Match::exact, Effect::changes, json_route(api::change_phone)},
      {"/api/sync", Match::exact, Effect::changes, json_route(api::sync)},
  };
  return routes;
}

// The pointer leads into the table passed in, so it stays valid only because both tables are
// static and never modified.
const Route* find(const std::vector<Route>& routes, std::string_view target) {
  auto found =
      std::find_if(routes.begin(), routes.end(), [&](const Route& route) { return matches(route, target); });
  return found == routes.end() ? nullptr : &*found;
}

}  // namespace

Reply Reply::json(const nlohmann::ordered_json& value) {
  // Texts read from messages may hold broken UTF-8; they are sent with replacement characters rather
  // than failing the whole answer.
  return Reply{200, util::json_text(value), "application/json", false, nullptr};
}

bool reachable(std::string_view target, bool remote) {
  // For a local listener the first test settles it and the path is not examined.
  return !remote || !phone::computer_only(target);
}

// The server also asks this about a POST it refuses on trust, before any gate here has run.
// Counting unknown targets as changing costs at most a needless wake, where the opposite could
// miss a change.
bool is_read_only_post(std::string_view target) {
  const Route* route = find(post_routes(), target);
  return route != nullptr && route->effect == Effect::reads;
}

Reply answer_get(Context& ctx, const Call& call) {
  if (!reachable(call.target, call.remote)) return Reply::refused();
  if (!addons::allowed(call.target, ctx.settings_path())) return Reply::not_found();
  // Answered outside the table but after both gates. The comparison is exact, so with a query
  // string added the target matches no route and gets the review page.
  if (call.target == "/api/snapshot")
    return Reply{200, {}, "application/json", false, api::snapshot(ctx, call)};
  if (const Route* route = find(get_routes(), call.target)) return route->body(ctx, call);
  // Any unmatched path ends here, including a mistyped one under "/api/", so a caller expecting
  // JSON gets HTML with status 200.
  return review_page(ctx, call);
}

Reply answer_post(Context& ctx, const Call& call) {
  if (!reachable(call.target, call.remote)) return Reply::refused();
  if (!addons::allowed(call.target, ctx.settings_path())) return Reply::not_found();
  if (const Route* route = find(post_routes(), call.target)) return route->body(ctx, call);
  // Sent with status 200, because the server drops the body of any other status and the error text
  // would be lost.
  return Reply::json({{"error", "not found"}});
}

}  // namespace ferrowin::web

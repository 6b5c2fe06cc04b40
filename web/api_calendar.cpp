// The calendar routes: where approved items go, the draft of an item's event, scheduling and
// unscheduling, and the calendar view with the edits and deletions made from it. The scheduling service
// does the work; these read the request and pick the settings the service works with.
#include <string>

#include "calendar/listing.hpp"
#include "calendar/scheduling.hpp"
#include "core/config.hpp"
#include "core/signal.hpp"
#include "util/text.hpp"
#include "web/api.hpp"
#include "web/api_support.hpp"

namespace ferrowin::web::api {

using support::Json;

nlohmann::ordered_json calendar_state(Context& ctx, const Call&) {
  return support::guarded([&] { return ctx.calendar().state(ctx.session()); });
}

nlohmann::ordered_json choose_calendar(Context& ctx, const Call& call) {
  return support::guarded([&] {
    if (!ctx.config()) return support::error(calendar::NO_CONFIGURATION);
    const std::string target = support::text_member(call.body, "target", "");
    if (!calendar::is_calendar_choice(ctx.calendar().state(ctx.session())["options"], target))
      return support::error(calendar::NOT_CONNECTED);
    // The writer refuses a value it cannot write safely; a connected address is never one.
    if (core::write_calendar_target(ctx.settings_path(), target).empty())
      return support::error(calendar::NOT_CONNECTED);
    ctx.reload();
    const Json state = ctx.calendar().state(ctx.session());
    Json out = Json::object();
    out["ok"] = true;
    out["options"] = state["options"];
    out["current"] = state["current"];
    out["tasks"] = state["tasks"];
    return out;
  });
}

nlohmann::ordered_json draft(Context& ctx, const Call& call) {
  return support::guarded([&] {
    return ctx.calendar().draft(ctx.session(), support::text_member(call.body, "source", core::IMESSAGE),
                                support::text_member(call.body, "guid", ""));
  });
}

nlohmann::ordered_json schedule(Context& ctx, const Call& call) {
  return support::guarded([&] { return ctx.calendar().schedule(ctx.session(), call.body); });
}

nlohmann::ordered_json unschedule(Context& ctx, const Call& call) {
  return support::guarded([&] {
    return ctx.calendar().unschedule(ctx.session(), support::text_member(call.body, "source", core::IMESSAGE),
                                     support::text_member(call.body, "guid", ""));
  });
}

nlohmann::ordered_json calendar_events(Context& ctx, const Call& call) {
  return support::guarded([&] {
    calendar::ViewRequest request;
    request.from = util::query_value(call.target, "from");
    request.to = util::query_value(call.target, "to");
    request.fresh = util::query_value(call.target, "fresh") == "1";
    return ctx.calendar().view(ctx.session(), request);
  });
}

nlohmann::ordered_json edit_event(Context& ctx, const Call& call) {
  return support::guarded([&] { return ctx.calendar().edit_event(ctx.session(), call.body); });
}

nlohmann::ordered_json delete_event(Context& ctx, const Call& call) {
  return support::guarded([&] { return ctx.calendar().delete_event(ctx.session(), call.body); });
}

}  // namespace ferrowin::web::api

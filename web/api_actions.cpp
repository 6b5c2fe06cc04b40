// The review routes that act: run a scan, decide an item (training the learner), tick a filed task,
// hand an item to the page's editor, change what gets read, and open known pages in the browser.
#include <array>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "collect/learner_sync.hpp"
#include "core/config.hpp"
#include "core/scan.hpp"
#include "core/signal.hpp"
#include "platform/autostart.hpp"
#include "stores/review_queue.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/api.hpp"
#include "web/api_support.hpp"

namespace ferrowin::web::api {

namespace fs = std::filesystem;

using support::Json;

namespace {

// Link prefixes that may always be opened: Google Calendar (both addresses), Google Tasks and Gmail.
constexpr std::array<std::string_view, 4> OPENABLE{
    "https://calendar.google.com/",
    "https://www.google.com/calendar/",
    "https://tasks.google.com/",
    "https://mail.google.com/",
};

struct SetupUrl {
  std::string_view name;
  std::string_view url;
};
// The set-up pages `/api/open-url` may open, by name.
constexpr std::array<SetupUrl, 2> SETUP_URLS{{
    {"google-console", "https://console.cloud.google.com/apis/credentials"},
    {"telegram-api", "https://my.telegram.org/apps"},
}};

constexpr std::string_view NOT_ON_TASK_LIST = "That one is not on a task list.";
constexpr std::string_view NO_TASKS_ACCOUNT =
    "No Google account can change tasks right now. Reconnect it under Accounts.";
constexpr std::string_view UNKNOWN_LINK = "Unknown link.";
constexpr std::string_view BROWSER_FAILED = "The browser would not open it.";

// A decision reads the item's status, writes the new one and moves the learner example in one
// step: two requests deciding the same item at once could otherwise both train from the status they
// read and leave the learner holding the item under both labels.
std::mutex& decide_lock() {
  static std::mutex lock;
  return lock;
}

bool is_status(std::string_view status) {
  return status == core::PENDING || status == core::APPROVED || status == core::DISMISSED;
}

// Called with the decision already in the queue. The learner's own record of what it holds for the
// item, not the status read before, says which example to withdraw: after a decision whose learner
// update never happened the two differ, and the record is what the counts hold.
void move_example(Context& ctx, stores::Queue& queue, const core::ReviewItem& before,
                  std::string_view status) {
  auto learner = support::open_learner(ctx);
  if (!learner) return;
  // Not in step until this update has succeeded.
  const bool in_step = ctx.learner_in_step().exchange(false);
  // Unless the app did it before serving, the first decision brings the whole learner in step with
  // the queue, this decision included (the queue holds it already); the move below then finds
  // nothing left to do.
  if (!in_step || !learner->records_complete()) collect::reconcile(queue, *learner);
  learner->hold({{.key = {before.source, before.guid},
                  .label = std::string(status),
                  .features = support::features(before)}});
  ctx.learner_in_step() = true;
}

// Control characters (C0, DEL, C1) and the marks that reorder text on screen: a link holding one
// could end an argument line early or show the user something other than what is opened.
bool holds_hidden_characters(std::string_view link) {
  for (std::size_t pos = 0; pos < link.size();) {
    const char32_t cp = util::next_code_point(link, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
      return true;
  }
  return false;
}

// Whether a link was produced or read by this program and so may be opened.
bool known_link(Context& ctx, const std::string& link) {
  if (holds_hidden_characters(link)) return false;
  for (const auto prefix : OPENABLE) {
    if (link.starts_with(prefix)) return true;
  }
  if (!link.starts_with("https://")) return false;
  if (ctx.view_cache().knows_link(link)) return true;
  // Seam: the Orvel add-on's own links are asked here once that add-on exists.
  stores::Queue queue(ctx.options().queue_path);
  return queue.knows_link(link);
}

Json opened(Context& ctx, const std::string& url) {
  if (!ctx.open_url(url)) return support::error(BROWSER_FAILED);
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

}  // namespace

nlohmann::ordered_json scan(Context& ctx, const Call&) {
  try {
    const core::Scan result = ctx.scan();
    ctx.state().finish_pass(result, util::now_utc());
    return core::to_json(result);
  } catch (const std::exception& exc) {
    std::cerr << "scan failed: " << exc.what() << std::endl;
    return support::error(exc.what());
  } catch (...) {
    std::cerr << "scan failed: unknown error" << std::endl;
    return support::error("unknown error");
  }
}

nlohmann::ordered_json decide(Context& ctx, const Call& call) {
  return support::guarded([&] {
    return apply_decide(ctx, support::text_member(call.body, "guid", ""),
                        support::text_member(call.body, "source", core::IMESSAGE),
                        support::text_member(call.body, "status", core::PENDING),
                        support::flag_member(call.body, "unschedule", false));
  });
}

nlohmann::ordered_json task_done(Context& ctx, const Call& call) {
  return support::guarded([&] {
    return apply_done(ctx, support::text_member(call.body, "guid", ""),
                      support::text_member(call.body, "source", core::CANVAS),
                      support::flag_member(call.body, "done", true));
  });
}

nlohmann::ordered_json set_focus(Context& ctx, const Call& call) {
  return support::guarded([&] {
    Json request = Json::object();
    request["guid"] = support::text_member(call.body, "guid", "");
    request["source"] = support::text_member(call.body, "source", core::IMESSAGE);
    request["action"] = support::text_member(call.body, "action", "schedule");
    ctx.state().put_focus(std::move(request));
    Json out = Json::object();
    out["ok"] = true;
    return out;
  });
}

nlohmann::ordered_json change_settings(Context& ctx, const Call& call) {
  return support::guarded([&] {
    if (!ctx.config()) return support::error("No configuration loaded.");
    const Json applied = core::write_scope(ctx.settings_path(), call.body);
    ctx.reload();
    Json out = Json::object();
    if (applied.empty()) {
      out["ok"] = false;
      out["error"] = "Nothing to change.";
      return out;
    }
    out["ok"] = true;
    out["applied"] = applied;
    // Any applied change rescans: the pass reads the lookback window again when the scope changed.
    core::Scan result;
    try {
      result = ctx.scan();
    } catch (const std::exception& exc) {
      out["error"] = exc.what();
      return out;
    }
    ctx.state().finish_pass(result, util::now_utc());
    out["added"] = result.added;
    out["rescanned"] = result.rescanned;
    return out;
  });
}

nlohmann::ordered_json change_desktop(Context& ctx, const Call& call) {
  return support::guarded([&] {
    Json applied = Json::object();
    if (const nlohmann::json* notify = util::member(call.body, "notify")) {
      if (!ctx.config()) return support::error("No configuration loaded.");
      const bool on = core::truthy(*notify);
      core::write_notify(ctx.settings_path(), on);
      ctx.reload();
      applied["notify"] = on;
    }
    // The entry names this program, as installed, started the way the desktop entry starts it.
    if (const nlohmann::json* at_login = util::member(call.body, "autostart")) {
      const bool on = core::truthy(*at_login);
      std::error_code ec;
      const fs::path program = fs::canonical("/proc/self/exe", ec);
      if (on && ec) return support::error("Cannot tell where this program is installed.");
      platform::set_start_at_login(on, program);
      applied["autostart"] = on;
    }
    if (applied.empty()) return support::error("Nothing to change.");
    Json out = Json::object();
    out["ok"] = true;
    out["applied"] = applied;
    return out;
  });
}

nlohmann::ordered_json open_link(Context& ctx, const Call& call) {
  return support::guarded([&] {
    const std::string link = support::text_member(call.body, "link", "");
    if (!known_link(ctx, link)) return support::error(UNKNOWN_LINK);
    return opened(ctx, link);
  });
}

nlohmann::ordered_json open_url(Context& ctx, const Call& call) {
  return support::guarded([&] {
    const std::string name = support::text_member(call.body, "name", "");
    for (const auto& page : SETUP_URLS) {
      if (page.name == name) return opened(ctx, std::string(page.url));
    }
    return support::error(UNKNOWN_LINK);
  });
}

nlohmann::ordered_json open_settings(Context& ctx, const Call&) {
  return support::guarded([&] {
    if (ctx.options().open_settings_fn) ctx.options().open_settings_fn();
    Json out = Json::object();
    out["ok"] = true;
    return out;
  });
}

nlohmann::ordered_json apply_decide(Context& ctx, const std::string& guid, const std::string& source,
                                    const std::string& status, bool unschedule,
                                    const std::optional<std::string>& only_from) {
  std::lock_guard lock(decide_lock());
  stores::Queue queue(ctx.options().queue_path);
  const auto before = queue.get(source, guid);
  const bool expected = !only_from || (before && before->status == *only_from);
  // The queue refuses any other status; the answer says nothing changed.
  const bool ok = expected && is_status(status) && queue.decide(source, guid, status);
  Json unscheduled = nullptr;
  if (ok && before) {
    if (unschedule && before->scheduled.is_object() && before->scheduled.contains("calendar")) {
      try {
        unscheduled = ctx.calendar().unschedule(ctx.session(), source, guid);
      } catch (const std::exception& exc) {
        // The decision stands either way; the event simply stays where it is.
        std::cerr << "could not take the event off its calendar: " << exc.what() << std::endl;
      }
    }
    move_example(ctx, queue, *before, status);
  }
  Json out = Json::object();
  out["ok"] = ok;
  out["was"] = before ? Json(before->status) : Json(nullptr);
  out["unscheduled"] = std::move(unscheduled);
  return out;
}

nlohmann::ordered_json apply_done(Context& ctx, const std::string& guid, const std::string& source,
                                  bool done) {
  stores::Queue queue(ctx.options().queue_path);
  const auto item = queue.get(source, guid);
  const Json* record = item ? util::member_object(item->scheduled, "tasks") : nullptr;
  if (record == nullptr) return support::error(NOT_ON_TASK_LIST);
  try {
    ctx.tasks().set_done(ctx.session(), support::text_member(*record, "list", "@default"),
                         support::text_member(*record, "id", ""), done);
  } catch (const calendar::NoTasksAccess&) {
    return support::error(NO_TASKS_ACCOUNT);
  } catch (const std::exception& exc) {
    return support::error(std::string("Google would not change it: ") + exc.what());
  }
  // The local mark follows Google's acceptance, never the other way round.
  queue.mark_done(source, guid, done);
  Json out = Json::object();
  out["ok"] = true;
  out["done"] = done;
  out["counts"] = queue.counts();
  return out;
}

}  // namespace ferrowin::web::api

#pragma once

// The review routes: list the queue, explain an item, decide it (training the learner), run a scan,
// change what gets read and open a few known pages. Each takes the shared Context and the request, and
// answers one JSON object; a failure is an answer with an `error` text, never an exception, except where
// a contract below says otherwise.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/review_item.hpp"
#include "judgement/learner.hpp"
#include "web/context.hpp"

namespace ferrowin::web {

// One request as a route sees it: the target as the client sent it (path and query), the body (always
// a JSON object; empty for a GET) and whether it came through the phone listener.
struct Call {
  std::string target;
  nlohmann::json body = nlohmann::json::object();
  bool remote = false;
};

namespace api {

// What the page draws from the program's own tables, as one script that defines FERROWIN_TABLES:
// `sources`, every source with its key, label and kind; `scope`, the page's switches by heading
// (group, master and rows of key, label and explanation). Written so no text can end the script.
std::string page_tables_script();

// GET routes.
nlohmann::ordered_json status(Context& ctx, const Call& call);
// The item lists answer thousands of items, so their JSON text is written directly.
std::shared_ptr<const std::string> items(Context& ctx, const Call& call);
nlohmann::ordered_json settings(Context& ctx, const Call& call);
// {"notify", "autostart"}: whether a pass that queues items says so on the desktop, and whether the
// desktop session starts the app at login.
nlohmann::ordered_json desktop(Context& ctx, const Call& call);
// The one route whose answer is a JSON list (of sources), empty without settings.
nlohmann::ordered_json sources(Context& ctx, const Call& call);
nlohmann::ordered_json focus(Context& ctx, const Call& call);
// Polled by a status companion; written as text like the lists.
std::shared_ptr<const std::string> notch(Context& ctx, const Call& call);

// POST routes.
nlohmann::ordered_json scan(Context& ctx, const Call& call);
nlohmann::ordered_json task(Context& ctx, const Call& call);
nlohmann::ordered_json context(Context& ctx, const Call& call);
nlohmann::ordered_json decide(Context& ctx, const Call& call);
nlohmann::ordered_json task_done(Context& ctx, const Call& call);
nlohmann::ordered_json set_focus(Context& ctx, const Call& call);
nlohmann::ordered_json change_settings(Context& ctx, const Call& call);
// Sets `notify` (in the settings) and `autostart` (the autostart entry), each when given; answers
// {"ok", "applied"}.
nlohmann::ordered_json change_desktop(Context& ctx, const Call& call);
nlohmann::ordered_json open_link(Context& ctx, const Call& call);
nlohmann::ordered_json open_url(Context& ctx, const Call& call);
nlohmann::ordered_json open_settings(Context& ctx, const Call& call);
// Checks the site again and, when it offers a newer build this copy can install, downloads and
// verifies it, starts the swap and quits one second after answering {ok, version}. Anything else is an
// `error` in words, with nothing replaced.
nlohmann::ordered_json update(Context& ctx, const Call& call);

// The background update check: asks the site (unless the settings switch it off, or this copy could
// not install an update) and keeps what it offers in the state for the status route. Never throws.
void check_for_update(Context& ctx);

// The phone: GET and POST /api/phone (the Phone panel's record and switch), GET /api/snapshot (every
// answer the page asks for, in one, for the phone to keep), POST /api/sync (the changes it queued,
// each applied through sync_one by the very decide and done code the page uses).
nlohmann::ordered_json phone_info(Context& ctx, const Call& call);
nlohmann::ordered_json change_phone(Context& ctx, const Call& call);
std::shared_ptr<const std::string> snapshot(Context& ctx, const Call& call);
nlohmann::ordered_json sync(Context& ctx, const Call& call);
// One queued change: {id, outcome} with outcome "applied", "already", "conflict" (with `now`, this
// computer's value), "gone" or "failed" (with `error`). This computer's later decisions win.
nlohmann::ordered_json sync_one(Context& ctx, const nlohmann::json& change);

// Connected accounts: the listing with whether Google and Telegram can be connected (GET
// /api/accounts), starting a Google sign-in in the desktop's browser, storing a client entered in the
// app, and disconnecting. No answer ever carries a token or client secret.
nlohmann::ordered_json accounts(Context& ctx, const Call& call);
nlohmann::ordered_json connect(Context& ctx, const Call& call);
nlohmann::ordered_json connect_setup(Context& ctx, const Call& call);
nlohmann::ordered_json disconnect(Context& ctx, const Call& call);
// The HTML page a browser lands on when Google sends it back from sign-in: it finishes the sign-in and
// links the account, and says in words what happened. Never throws.
std::string oauth_callback(Context& ctx, const Call& call);

// Calendar routes: GET /api/calendar, /api/calendar/events; POST /api/calendar, /api/draft,
// /api/schedule, /api/unschedule, /api/event/edit, /api/event/delete.
nlohmann::ordered_json calendar_state(Context& ctx, const Call& call);
nlohmann::ordered_json calendar_events(Context& ctx, const Call& call);
nlohmann::ordered_json choose_calendar(Context& ctx, const Call& call);
nlohmann::ordered_json draft(Context& ctx, const Call& call);
nlohmann::ordered_json schedule(Context& ctx, const Call& call);
nlohmann::ordered_json unschedule(Context& ctx, const Call& call);
nlohmann::ordered_json edit_event(Context& ctx, const Call& call);
nlohmann::ordered_json delete_event(Context& ctx, const Call& call);

// The task detail record of a queue item, with the learner's verdict when the server has a learner.
// Throws util::SqliteError when the learner's store cannot be opened or read.
nlohmann::ordered_json task_detail(Context& ctx, const core::ReviewItem& item);
// The same with the learner already open (none: no verdict), for many items at once.
nlohmann::ordered_json task_detail(Context& ctx, const core::ReviewItem& item, judgement::Learner* learner);
// Sets an item's status and moves its learner example; {ok, was, unscheduled}, ok false for a missing
// item or a status other than the three. Decisions in this process are applied one at a time. Throws
// util::SqliteError when a store fails (a status already written stays).
// With `only_from`, nothing is written unless the item's status is still that.
nlohmann::ordered_json apply_decide(Context& ctx, const std::string& guid, const std::string& source,
                                    const std::string& status, bool unschedule,
                                    const std::optional<std::string>& only_from = std::nullopt);
// Ticks a filed task off or reopens it; {ok, done, counts} or {error}. Throws util::SqliteError when
// the queue cannot be read or written.
nlohmann::ordered_json apply_done(Context& ctx, const std::string& guid, const std::string& source,
                                  bool done);

}  // namespace api
}  // namespace ferrowin::web

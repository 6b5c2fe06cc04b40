// The phone's routes: the Phone panel's record and switch, the snapshot the phone keeps for when this
// computer is out of reach, and applying the changes it queued meanwhile.
#include <date/date.h>

#include <string>
#include <string_view>

#include "core/signal.hpp"
#include "stores/review_queue.hpp"
#include "util/json_text.hpp"
#include "util/time.hpp"
#include "web/api.hpp"
#include "web/api_support.hpp"
#include "web/routes.hpp"

namespace ferrowin::web::api {

using support::Json;

namespace {

constexpr int EVENTS_DAYS_AHEAD = 75;

// What a GET of `target` answers as JSON text, produced inside this request with its `remote` flag;
// null when the route answers something other than JSON (a refusal, a gated path).
std::string captured(Context& ctx, std::string target, bool remote) {
  // The path goes through the same GET dispatch as a real request, carrying the caller's remote
  // flag, so a route closed to that caller lands here as null instead of leaking into the copy.
  const Reply reply = answer_get(ctx, Call{std::move(target), nlohmann::json::object(), remote});
  if (reply.status != 200 || reply.content_type != "application/json") return "null";
  // A reply holds its text either in a shared string or in its own body; the shared one wins when
  // set.
  const std::string& text = reply.shared_body ? *reply.shared_body : reply.body;
  // The result is spliced raw after a key, so an empty string would leave that key without a value
  // and break the whole document.
  return text.empty() ? std::string("null") : text;
}

// Percent-encodes every byte but ASCII letters, digits and - . _ ~ for use in a query value: ':'
// (0x3A) becomes %3A. The loop variable is unsigned because a negative char would index HEX out of
// bounds and is not a valid argument to isalnum.
std::string encoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// From local midnight on the first of last month to this morning's midnight plus 75 days.
std::pair<util::Instant, util::Instant> events_range(const util::Instant& now) {
  const util::Zone zone = util::Zone::machine();
  // The day is cut in local time, not UTC, since near midnight the two can name different dates.
  // On 15 March 2025 the range runs from 1 February to 29 May.
  const auto local_day = date::floor<date::days>(zone.localize(now).local());
  const date::year_month_day today{local_day};
  // Subtracting on a year_month carries into the year: January 2025 gives December 2024.
  const date::year_month first = today.year() / today.month() - date::months{1};
  const auto midnight = [&zone](date::local_days day) {
    // Each end is converted on its own, so a clock change between them still leaves both at local
    // midnight.
    return zone.at_local(util::LocalMicros(day.time_since_epoch()));
  };
  return {midnight(date::local_days{first / 1}), midnight(local_day + date::days{EVENTS_DAYS_AHEAD})};
}

// An item without a tasks record, or whose done mark is missing or not a boolean, counts as not
// done.
bool done_of(const core::ReviewItem& item) {
  const Json* tasks = util::member_object(item.scheduled, "tasks");
  if (tasks == nullptr) return false;
  const auto found = tasks->find("done");
  return found != tasks->end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

nlohmann::ordered_json phone_info(Context& ctx, const Call&) {
  if (PhoneControl* phone = ctx.phone()) return phone->info();
  return {{"enabled", false},       {"anywhere", nullptr}, {"synced", nullptr},   {"sync_error", nullptr},
          {"links", Json::array()}, {"offline", false},    {"tailscale", nullptr}};
}

nlohmann::ordered_json change_phone(Context& ctx, const Call& call) {
  return support::guarded([&] {
    PhoneControl* phone = ctx.phone();
    if (phone == nullptr) return support::error("Phone access is not available in this run.");
    return phone->change(call.body);
  });
}

// Builds the document by joining text, because the captured answers are JSON already and need no
// parsing and writing again. Each piece appended must therefore be a complete JSON value, and the
// commas and braces are kept by hand.
std::shared_ptr<const std::string> snapshot(Context& ctx, const Call& call) {
  const util::Instant now = util::now_utc();
  std::string out = "{\"taken_at\":" + util::json_text(Json(now.iso()));

  Json kinds = Json::object();
  for (const auto& kind : core::KINDS()) {
    Json sources = Json::array();
    for (const auto source : kind.sources) sources.push_back(std::string(source));
    kinds[std::string(kind.name)] = std::move(sources);
  }
  out += ",\"kinds\":" + util::json_text(kinds);

  out += ",\"answers\":{";
  bool first = true;
  for (const auto path : SNAPSHOT_PATHS) {
    if (!first) out += ',';
    first = false;
    out += util::json_text(Json(std::string(path))) + ":" + captured(ctx, std::string(path), call.remote);
  }
  out += '}';

  // Collected apart from the output text, so a store failing halfway cannot leave an unfinished
  // object in it. The learner is opened before the first item is read; if that throws, the details
  // stay empty while the rest of the snapshot is still produced.
  Json details = Json::object();
  try {
    stores::Queue queue(ctx.options().queue_path);
    auto learner = support::open_learner(ctx);
    // Null when the server runs without a learner path; the details are then built without one.
    judgement::Learner* judge = learner ? &*learner : nullptr;
    for (const auto status : {core::PENDING, core::APPROVED, core::DISMISSED}) {
      for (const auto& item : queue.list(status))
        details[item.source + ":" + item.guid] = task_detail(ctx, item, judge);
    }
  } catch (const std::exception&) {
    // The copy is taken again the next time the phone reaches this computer; what could be read stays.
  }
  out += ",\"details\":" + util::json_text(details);

  // Uses the instant already written as taken_at, so the range and the stamp agree even if
  // building the copy crosses midnight.
  const auto [from, to] = events_range(now);
  out += ",\"events\":{\"from\":" + util::json_text(Json(from.iso())) +
         ",\"to\":" + util::json_text(Json(to.iso())) + ",\"data\":" +
         captured(ctx, "/api/calendar/events?from=" + encoded(from.iso()) + "&to=" + encoded(to.iso()),
                  call.remote) +
         "}}";
  return std::make_shared<const std::string>(std::move(out));
}

// Applies one queued change and answers with its outcome: applied, already, conflict, gone or
// failed. A conflict also carries the current value under "now". Nothing is written unless the
// base the phone sent matches what the queue holds.
nlohmann::ordered_json sync_one(Context& ctx, const nlohmann::json& change) {
  Json out = Json::object();
  // Echoed back unchanged, whatever its JSON type, so the sender can match the outcome to its
  // change.
  out["id"] = change.contains("id") ? Json(change["id"]) : Json(nullptr);
  const auto fail = [&out](std::string_view error) {
    out["outcome"] = "failed";
    out["error"] = std::string(error);
    return out;
  };
  try {
    const std::string source = support::text_member(change, "source", "");
    const std::string guid = support::text_member(change, "guid", "");
    const std::string type = support::text_member(change, "type", "");
    const auto item = stores::Queue(ctx.options().queue_path).get(source, guid);
    if (!item) {
      out["outcome"] = "gone";
      return out;
    }
    const nlohmann::json base = change.contains("base") ? change["base"] : nlohmann::json(nullptr);
    if (type == "decide") {
      const std::string status = support::text_member(change, "status", "");
      if (status != core::PENDING && status != core::APPROVED && status != core::DISMISSED)
        return fail("bad status");
      // Tested before the base, so a change sent twice is harmless: after pending to approved went
      // through, the repeat still has base pending, which would otherwise read as a conflict.
      if (item->status == status) {
        out["outcome"] = "already";
        return out;
      }
      // A missing or non-text base is a conflict too, never permission to overwrite.
      if (!base.is_string() || base.get<std::string>() != item->status) {
        out["outcome"] = "conflict";
        out["now"] = item->status;
        return out;
      }
      // Applied only over the status the phone saw, checked again in the same step as the write: a
      // decision made here in the meantime wins.
      const Json applied = apply_decide(ctx, guid, source, status,
                                        support::flag_member(change, "unschedule", false), item->status);
      if (applied.value("ok", false)) {
        out["outcome"] = "applied";
        return out;
      }
      // A refused decision does not say why, so the item is read again to tell a removed item from
      // one decided meanwhile.
      const auto later = stores::Queue(ctx.options().queue_path).get(source, guid);
      if (!later) {
        out["outcome"] = "gone";
        return out;
      }
      if (later->status != item->status) {
        out["outcome"] = "conflict";
        out["now"] = later->status;
        return out;
      }
      return fail("not changed");
    }
    if (type == "done") {
      const bool wanted = support::flag_member(change, "done", false);
      const bool now = done_of(*item);
      if (now == wanted) {
        out["outcome"] = "already";
        return out;
      }
      // A missing base reads as false. As now differs from wanted at this point, a mismatch means
      // the phone already believed the item was in the wanted state.
      if (support::flag_member(change, "base", false) != now) {
        out["outcome"] = "conflict";
        out["now"] = now;
        return out;
      }
      // Refusals come back as an "error" member rather than an exception, so they must be looked
      // for before reporting success.
      const Json applied = apply_done(ctx, guid, source, wanted);
      if (applied.contains("error")) return fail(applied["error"].get<std::string>());
      out["outcome"] = "applied";
      return out;
    }
    return fail("unknown change");
  } catch (const std::exception& error) {
    // Caught per change, so one failure becomes that change's outcome and the rest of the batch
    // still runs.
    return fail(error.what());
  }
}

nlohmann::ordered_json sync(Context& ctx, const Call& call) {
  return support::guarded([&] {
    Json results = Json::array();
    const auto found = call.body.find("changes");
    if (found != call.body.end() && found->is_array()) {
      // Changes run in the order sent, each seeing the effect of those before it: pending to
      // approved, then approved to dismissed, both apply. Entries that are not objects get no
      // result, so results are matched by id, not position.
      for (const auto& change : *found) {
        if (change.is_object()) results.push_back(sync_one(ctx, change));
      }
    }
    Json out = Json::object();
    out["results"] = std::move(results);
    return out;
  });
}

}  // namespace ferrowin::web::api

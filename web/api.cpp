// The review routes that read: status, the item lists, settings, sources, the focus hand-off, the
// status companion's summary, one item's detail and the conversation around it.
#include "web/api.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/writer.hpp"
#include "collect/collect.hpp"
#include "core/build_info.hpp"
#include "core/config.hpp"
#include "core/signal.hpp"
#include "core/source_table.hpp"
#include "judgement/phrasing.hpp"
#include "platform/autostart.hpp"
#include "sources/catalogue.hpp"
#include "sources/messages/reader.hpp"
#include "sources/messages/snapshot.hpp"
#include "stores/review_queue.hpp"
#include "updates/check.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/api_support.hpp"

namespace ferrowin::web::api {

using support::Json;

namespace {

// How many upcoming items the status companion gets, and how much of each text.
constexpr std::size_t NOTCH_ITEMS = 25;
constexpr std::size_t NOTCH_TEXT_CHARS = 160;

// Local midnight this morning: the line between what is overdue and what is still today's.
util::Instant today() {
  return util::start_of_day(util::now_utc(), util::Zone::machine());
}

std::string list_status(const Call& call) {
  const auto status = util::query_value(call.target, "status");
  if (status == core::APPROVED || status == core::DISMISSED) return *status;
  return std::string(core::PENDING);
}

// Whether a pending item is overdue; a due time that cannot be read keeps it with the current items.
bool overdue(const core::ReviewItem& item, const util::Instant& since) {
  if (!item.due_at) return false;
  const auto due = util::parse_iso(*item.due_at);
  return due && *due < since;
}

Json notch_item(const Context& ctx, const core::ReviewItem& item) {
  const std::string& text = item.summary.empty() ? item.body : item.summary;
  Json out = Json::object();
  out["guid"] = item.guid;
  out["source"] = item.source;
  out["who"] = support::who_of(ctx, item);
  out["title"] = item.title;
  out["text"] = text.substr(0, util::forward_code_points(text, 0, NOTCH_TEXT_CHARS));
  out["due_at"] = item.due_at ? Json(*item.due_at) : Json(nullptr);
  out["time_known"] = item.time_known;
  out["all_day"] = item.all_day;
  out["on_calendar"] = item.scheduled.is_object() && item.scheduled.contains("calendar");
  return out;
}

// The calendar the scheduling service would use now, as the page's calendar state shows it: the
// setting resolved against the connected accounts ("google" is the first that takes events, "auto"
// this computer's).
std::string calendar_target(Context& ctx) {
  try {
    return util::member_text(ctx.calendar().state(ctx.session()), "current").value_or("mac");
  } catch (const std::exception&) {
    return "mac";  // the accounts could not be read: nothing but this computer can take items now
  }
}

Json conversation(const Context& ctx, const core::ReviewItem& item) {
  Json messages = Json::array();
  const auto at = util::parse_iso(item.sent_at);
  if (!at) return messages;
  const std::string thread = item.thread_raw.value_or(item.thread.value_or(""));
  const auto cfg = ctx.config();
  sources::Snapshot snapshot(cfg ? cfg->db_path : core::DEFAULT_DB());
  for (const auto& row : sources::conversation_around(snapshot.conn(), thread, *at)) {
    Json message = sources::to_json(row);
    message["who"] = row.from_me
                         ? std::string("You")
                         : judgement::display_name(row.handle, std::nullopt, core::IMESSAGE, ctx.contacts());
    messages.push_back(std::move(message));
  }
  return messages;
}

// The conversation around an export item, read again from the export: the messages of its thread
// within the conversation window, in the shape the Messages conversation has.
Json export_conversation(const Context& ctx, const core::ReviewItem& item) {
  Json messages = Json::array();
  const auto at = util::parse_iso(item.sent_at);
  const auto cfg = ctx.config();
  if (!at || !cfg) return messages;
  const std::string thread = item.thread_raw.value_or(item.thread.value_or(""));
  const std::vector<core::Signal> found = collect::export_conversation(*cfg, item.source, thread, *at);
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < found.size() && !target; ++i) {
    if (found[i].guid == item.guid) target = i;
  }
  if (!target && !found.empty()) {
    auto distance = [&](const core::Signal& s) {
      const std::int64_t d = s.sent_at.unix_micros() - at->unix_micros();
      return d < 0 ? -d : d;
    };
    target = 0;
    for (std::size_t i = 1; i < found.size(); ++i) {
      if (distance(found[i]) < distance(found[*target])) target = i;
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    const core::Signal& s = found[i];
    const bool mine = s.direction == core::Direction::Outbound;
    const sources::ConversationRow row{
        s.guid, s.body, s.sent_at.as_utc().iso(), mine, mine ? std::nullopt : s.sender, target == i};
    Json message = sources::to_json(row);
    // In a group the other side is whoever wrote the message, never the group.
    message["who"] = mine ? std::string("You")
                          : judgement::display_name(s.sender, std::nullopt, item.source, ctx.contacts());
    messages.push_back(std::move(message));
  }
  return messages;
}

std::optional<core::ReviewItem> requested_item(const Context& ctx, const Call& call) {
  const std::string source = support::text_member(call.body, "source", core::IMESSAGE);
  const std::string guid = support::text_member(call.body, "guid", "");
  stores::Queue queue(ctx.options().queue_path);
  return queue.get(source, guid);
}

}  // namespace

nlohmann::ordered_json status(Context& ctx, const Call& call) {
  return support::guarded([&] {
    Json out = Json::object();
    bool access = true;
    std::string app;
    // A Messages database never set up is not one that cannot be read: there is nothing to ask for.
    const auto cfg = ctx.config();
    if (ctx.options().status_fn && (!cfg || sources::messages_set_up(*cfg))) {
      const Json probe = ctx.options().status_fn();
      if (probe.is_object()) {
        access = probe.contains("access") && core::truthy(probe["access"]);
        app = probe.contains("app") ? support::python_text(probe["app"]).value_or("") : "";
      }
    }
    out["access"] = access;
    out["app"] = app;
    const auto checked = ctx.state().checked_at();
    out["checked_at"] = checked ? Json(*checked) : Json(nullptr);
    out["checking"] = ctx.state().checking();
    out["every"] = ctx.options().auto_check_seconds;
    out["update"] = ctx.state().update();
    out["version"] = updates::current_version();
    out["remote"] = call.remote;
    // What moved since the client's last look: it draws again only what these counters say changed.
    Json changes = ctx.state().changes();
    changes["queue"] = ctx.queue_answers().changes();
    out["changes"] = std::move(changes);
    return out;
  });
}

namespace {

// The list answer; kept only when it was read, not when it is an error.
QueueAnswers::Made items_text(Context& ctx, const std::string& status, const std::string& kind,
                              const util::Instant& since) {
  try {
    stores::Queue queue(ctx.options().queue_path);
    const auto listed = queue.list(status, kind);
    const Json counts = queue.live_counts(since);
    const bool split = status == core::PENDING;
    std::string current = "{\"items\":[";
    std::string past = "],\"past\":[";
    current.reserve(listed.size() * 700);
    // Most items share a conversation with others; each name is looked up once per answer.
    std::unordered_map<std::string, std::string> names;
    for (const auto& item : listed) {
      std::string& into = split && overdue(item, since) ? past : current;
      if (into.back() != '[') into += ',';
      std::string party =
          item.source + '\0' + item.sender.value_or("\x01") + '\0' + item.thread.value_or("\x01");
      auto [name, fresh] = names.try_emplace(std::move(party));
      if (fresh) {
        name->second = ",\"who\":";
        util::append_json_string(name->second, support::who_of(ctx, item));
      }
      stores::append_json(into, item, name->second);
    }
    current += past;
    current += "],\"counts\":";
    current += counts.dump();
    current += '}';
    return {std::move(current), true, std::nullopt};
  } catch (const std::exception& exc) {
    return {util::json_text(support::error(exc.what())), false, std::nullopt};
  }
}

}  // namespace

std::shared_ptr<const std::string> items(Context& ctx, const Call& call) {
  const std::string status = list_status(call);
  const std::string kind = util::query_value(call.target, "kind").value_or("");
  const util::Instant since = today();
  // The split into past and current, and the live counts, move at local midnight.
  return ctx.queue_answers().get(status + "\n" + kind + "\n" + since.iso(),
                                 [&] { return items_text(ctx, status, kind, since); });
}

nlohmann::ordered_json settings(Context& ctx, const Call&) {
  return support::guarded([&] {
    const auto cfg = ctx.config();
    // Without settings the page shows every source on and every optional inclusion off.
    Json out = Json::object();
    for (const core::Setting& setting : core::SETTINGS()) {
      if (!setting.writable) continue;
      const std::string key(setting.name);
      if (cfg) {
        out[key] = core::value_of(*cfg, setting);
      } else if (setting.type == core::SettingType::boolean) {
        out[key] = core::is_read_switch(setting.name);
      } else {
        out[key] = core::value_of(core::Config{}, setting);
      }
    }
    out["skipped"] = ctx.state().skipped();
    out["problems"] = ctx.state().problems();
    out["notes"] = ctx.state().notes();
    return out;
  });
}

nlohmann::ordered_json desktop(Context& ctx, const Call&) {
  return support::guarded([&] {
    const auto cfg = ctx.config();
    Json out = Json::object();
    out["notify"] = cfg ? cfg->notify : core::Config{}.notify;
    out["autostart"] = platform::starts_at_login();
    return out;
  });
}

std::string page_tables_script() {
  Json tables = Json::object();
  tables["sources"] = Json::array();
  for (const core::SourceRow& row : core::SOURCES) {
    tables["sources"].push_back({{"key", row.key}, {"label", row.label}, {"kind", row.kind}});
  }
  tables["scope"] = Json::array();
  for (std::string_view group : core::PAGE_GROUPS) {
    Json rows = Json::array();
    std::string master;
    for (const core::Setting& s : core::SETTINGS()) {
      if (!s.writable || s.group != group) continue;
      Json row = Json::array({s.name, s.label, s.explain});
      if (core::is_read_switch(s.name)) {
        master = s.name;
        rows.insert(rows.begin(), std::move(row));
      } else {
        rows.push_back(std::move(row));
      }
    }
    tables["scope"].push_back({{"group", group}, {"master", master}, {"rows", std::move(rows)}});
  }
  std::string text = util::json_text(tables);
  // Inside a script element "</" could close it; "<\/" means the same to JSON and to the script.
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) {
    text.replace(at, 2, "<\\/");
  }
  return "<script>const FERROWIN_TABLES = " + text + ";</script>";
}

nlohmann::ordered_json sources(Context& ctx, const Call&) {
  return support::guarded([&] {
    Json out = Json::array();
    if (const auto cfg = ctx.config()) {
      for (auto source : sources::catalogue(*cfg)) {
        // What the last pass could not read is not working, whatever lies on disk.
        if (auto failure = ctx.state().failure_of(source.key)) {
          source.ready = false;
          source.broken = true;
          source.note = std::move(*failure);
        }
        out.push_back(sources::to_json(source));
      }
    }
    return out;
  });
}

nlohmann::ordered_json focus(Context& ctx, const Call&) {
  return support::guarded([&] {
    Json out = Json::object();
    auto pending = ctx.state().take_focus();
    out["focus"] = pending ? std::move(*pending) : Json(nullptr);
    return out;
  });
}

std::shared_ptr<const std::string> notch(Context& ctx, const Call&) {
  const util::Instant since = today();
  const std::string target = calendar_target(ctx);
  return ctx.queue_answers().get("notch\n" + since.iso() + "\n" + target, [&] {
    QueueAnswers::Made made;
    const Json answer = support::guarded([&] {
      stores::Queue queue(ctx.options().queue_path);
      const Json counts = queue.live_counts(since);
      Json listed = Json::array();
      for (const auto& item : queue.upcoming(NOTCH_ITEMS)) {
        // An item leaves the list twelve hours after it was due; the answer holds until the first does.
        if (auto due = item.due_at ? util::parse_iso(*item.due_at) : std::nullopt) {
          const auto leaves = *due + std::chrono::duration_cast<util::Micros>(stores::UPCOMING_GRACE);
          if (!made.good_until || leaves < *made.good_until) made.good_until = leaves;
        }
        listed.push_back(notch_item(ctx, item));
      }
      Json out = Json::object();
      out["pending"] = counts.value("pending", 0);
      out["chat"] = counts.value("pending_chat", 0);
      out["mail"] = counts.value("pending_mail", 0);
      out["calendar"] = target;
      out["items"] = std::move(listed);
      return out;
    });
    made.keep = !answer.contains("error");
    made.text = util::json_text(answer);
    return made;
  });
}

nlohmann::ordered_json task(Context& ctx, const Call& call) {
  return support::guarded([&] {
    const auto item = requested_item(ctx, call);
    return item ? task_detail(ctx, *item) : support::error("not found");
  });
}

nlohmann::ordered_json context(Context& ctx, const Call& call) {
  Json out = Json::object();
  try {
    const auto item = requested_item(ctx, call);
    if (!item) {
      out["messages"] = Json::array();
    } else if (item->source == core::IMESSAGE) {
      out["messages"] = conversation(ctx, *item);
    } else {
      out["messages"] = export_conversation(ctx, *item);
    }
  } catch (...) {
    // The conversation is a courtesy: no grant, no database, a vanished export or an unknown thread
    // shows none.
    out["messages"] = Json::array();
  }
  return out;
}

nlohmann::ordered_json task_detail(Context& ctx, const core::ReviewItem& item) {
  auto learner = support::open_learner(ctx);
  return task_detail(ctx, item, learner ? &*learner : nullptr);
}

nlohmann::ordered_json task_detail(Context& ctx, const core::ReviewItem& item, judgement::Learner* learner) {
  Json out = judgement::to_json(judgement::from_item(item, ctx.contacts()));
  out["plan_score"] = item.plan_score;
  out["sent_at"] = item.sent_at;
  // A row without a sender is the user's own message.
  out["from_me"] = !item.sender || item.sender->empty();
  out["kept_because"] = item.why;
  out["certainty"] = item.certainty ? Json(*item.certainty) : Json(nullptr);
  out["event_title"] = item.title;
  out["scheduled"] = item.scheduled.is_object() ? item.scheduled : Json::object();
  out["status"] = item.status;
  out["link"] = item.link;
  // Where the message itself can be opened (a Gmail message in Gmail's web interface), or null.
  const auto opened_at = calendar::source_link(item.source, item.guid);
  out["source_link"] = opened_at ? Json(*opened_at) : Json(nullptr);
  if (learner != nullptr) {
    const auto features = support::features(item);
    const judgement::Verdict verdict = learner->score(features);
    Json judged = Json::object();
    judged["label"] = verdict.label();
    judged["score"] = verdict.score;
    judged["confident"] = verdict.confident;
    out["verdict"] = std::move(judged);
    out["why"] = learner->explain(features);
    const auto totals = learner->totals();
    out["trained_on"] =
        totals.at(std::string(judgement::APPROVED)) + totals.at(std::string(judgement::DISMISSED));
  }
  return out;
}

}  // namespace ferrowin::web::api

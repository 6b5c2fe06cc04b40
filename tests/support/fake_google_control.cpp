// The control server of ferrowin-fake-google. Routes (all JSON):
//   POST /calendar/calendars {id, summary, entry?, account?}   a calendar in the account's list
//   POST /calendar/events    {calendar, event, account?}       an event made in Google -> {id}
//                            {events: [{calendar, event, account?}, ...]}          -> {ids}
//   POST /calendar/change    {id, patch}                       an event changed in Google
//   POST /calendar/remove    {id}                              an event deleted in Google
//   POST /calendar/fail      {fault}                           none, server_error, malformed, huge, silent
//   POST /calendar/refuse-list {refuse}                        the calendar list answers 403
//   GET  /calendar/event?id=                                  {event, calendar} (event null when unknown)
//   GET  /calendar/events?calendar=                           the calendar's events, deleted ones included
//   GET  /tasks?account=                                      every task of every list of the account
#include "tests/support/fake_google_control.hpp"

#include <httplib.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace ferrowin::testing {
namespace {

using nlohmann::json;

const std::string ACCOUNT(FakeGoogle::DEFAULT_ACCOUNT);

void send(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

FakeFault fault_named(const std::string& name) {
  static const std::map<std::string, FakeFault> faults{{"none", FakeFault::none},
                                                       {"server_error", FakeFault::server_error},
                                                       {"malformed", FakeFault::malformed},
                                                       {"huge", FakeFault::huge},
                                                       {"silent", FakeFault::silent}};
  const auto found = faults.find(name);
  if (found == faults.end()) throw std::invalid_argument("unknown fault: " + name);
  return found->second;
}

}  // namespace

struct FakeGoogleControl::Impl {
  Impl(FakeCalendar& c, FakeTasks& t) : calendar(c), tasks(t) {}

  FakeCalendar& calendar;
  FakeTasks& tasks;
  httplib::Server server;
  std::thread thread;

  // A handler reading the request's JSON body; what it throws becomes a 400.
  template <typename Handler>
  auto with_body(Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res) {
      try {
        const json body = json::parse(req.body.empty() ? std::string("{}") : req.body);
        send(res, handler(body, req));
      } catch (const std::exception& e) {
        send(res, {{"error", e.what()}}, 400);
      }
    };
  }

  std::string put(const json& body) {
    return calendar.put_event(body.value("calendar", std::string("primary")), body.at("event"),
                              body.value("account", ACCOUNT));
  }

  void routes() {
    // One request per connection: a test's client holding connections open must not hold the threads.
    server.set_keep_alive_max_count(1);
    server.Post("/calendar/calendars", with_body([this](const json& body, const httplib::Request&) {
                  calendar.add_calendar(body.at("id").get<std::string>(),
                                        body.at("summary").get<std::string>(),
                                        body.value("entry", json::object()), body.value("account", ACCOUNT));
                  return json{{"ok", true}};
                }));
    server.Post("/calendar/events", with_body([this](const json& body, const httplib::Request&) {
                  if (body.contains("events")) {
                    json ids = json::array();
                    for (const auto& one : body.at("events")) ids.push_back(put(one));
                    return json{{"ids", ids}};
                  }
                  return json{{"id", put(body)}};
                }));
    server.Post("/calendar/change", with_body([this](const json& body, const httplib::Request&) {
                  return json{{"ok", calendar.change(body.at("id").get<std::string>(), body.at("patch"))}};
                }));
    server.Post("/calendar/remove", with_body([this](const json& body, const httplib::Request&) {
                  return json{{"ok", calendar.remove(body.at("id").get<std::string>())}};
                }));
    server.Post("/calendar/fail", with_body([this](const json& body, const httplib::Request&) {
                  calendar.fail(fault_named(body.at("fault").get<std::string>()));
                  return json{{"ok", true}};
                }));
    server.Post("/calendar/refuse-list", with_body([this](const json& body, const httplib::Request&) {
                  calendar.refuse_calendar_list(body.at("refuse").get<bool>());
                  return json{{"ok", true}};
                }));
    server.Get(
        "/calendar/event", with_body([this](const json&, const httplib::Request& req) {
          const std::string id = req.get_param_value("id");
          const auto event = calendar.event(id);
          return json{{"event", event ? *event : json(nullptr)}, {"calendar", calendar.calendar_of(id)}};
        }));
    server.Get("/calendar/events", with_body([this](const json&, const httplib::Request& req) {
                 return json(calendar.events(req.get_param_value("calendar")));
               }));
    server.Get("/tasks", with_body([this](const json&, const httplib::Request& req) {
                 const std::string account =
                     req.has_param("account") ? req.get_param_value("account") : ACCOUNT;
                 json out = json::array();
                 for (const auto& list : tasks.lists(account)) {
                   for (auto task : tasks.tasks(list.at("id").get<std::string>())) {
                     task["list"] = list.at("title");
                     out.push_back(std::move(task));
                   }
                 }
                 return out;
               }));
  }
};

FakeGoogleControl::FakeGoogleControl(FakeCalendar& calendar, FakeTasks& tasks)
    : impl_(std::make_unique<Impl>(calendar, tasks)) {
  impl_->routes();
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake Google's control server could not bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogleControl::~FakeGoogleControl() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace ferrowin::testing

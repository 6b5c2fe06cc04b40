/*
 * Answers Google Tasks requests from an in-memory store of lists and tasks, and lets a test read
 * and alter that store directly. The handler registered in the constructor first lets a configured
 * fault take over; otherwise the path and method pick a list or task operation, and an insert may
 * then be held back. The handler and the test-facing methods share one State and take its mutex,
 * so each request sees a consistent store. Any lookup of an account's lists makes its default list
 * on demand, so a test need not set an account up first.
 */
#include "tests/support/fake_google_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "util/time.hpp"

namespace ferrowin::testing {

namespace {

using nlohmann::json;

constexpr std::string_view LISTS_PATH = "/tasks/v1/users/@me/lists";
constexpr std::string_view LIST_PREFIX = "/tasks/v1/lists/";
constexpr const char* API_OFF_MESSAGE =
    "Google Tasks API has not been used in project 123456789 before or it is disabled. Enable it by visiting "
    "https://console.developers.google.com/apis/api/tasks.googleapis.com/overview?project=123456789 then "
    "retry.";

std::string stamp() {
  return util::now_utc().as_utc().iso();
}

FakeReply not_found() {
  return google_error(404, "Not Found", "NOT_FOUND");
}

// "/tasks/v1/lists/L/tasks[/T]" split into L and T (T empty for the list's tasks); false otherwise.
bool split_task_path(std::string_view path, std::string& list, std::string& task) {
  // For "/tasks/v1/lists/L1/tasks/T9" the rest after the prefix is "L1/tasks/T9": L1 ends at the
  // first slash, and dropping the seven characters of "/tasks/" leaves T9.
  if (!path.starts_with(LIST_PREFIX)) return false;
  path.remove_prefix(LIST_PREFIX.size());
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  list = std::string(path.substr(0, slash));
  std::string_view rest = path.substr(slash);
  if (rest == "/tasks") {
    task.clear();
    return !list.empty();
  }
  if (!rest.starts_with("/tasks/")) return false;
  task = std::string(rest.substr(7));
  // A further slash, as in "T9/move", is turned down here, so such a path gets a 404 and is not
  // looked up as a task named "T9/move".
  return !list.empty() && !task.empty() && task.find('/') == std::string::npos;
}

}  // namespace

// Held by shared pointer from both the FakeTasks object and the handler, so a request still
// running when the FakeTasks is destroyed keeps valid data. Helpers marked as under the lock, and
// the operations reached from answer(), expect `mutex` to be held already; it is not recursive, so
// they must not take it again.
struct FakeTasks::State {
  FaultSwitch faults;
  mutable std::mutex mutex;
  bool api_off = false;
  std::chrono::milliseconds insert_delay{0};
  std::condition_variable wake;
  bool released = false;  // the fake is going away: nothing waits any longer
  // One counter numbers lists and tasks alike, so no two resources get the same id whatever their
  // prefix.
  std::atomic<int> next_id{1};
  std::map<std::string, std::vector<json>> lists;  // by account, default list first
  std::map<std::string, std::vector<json>> tasks;  // by list id, oldest first

  std::string new_id(std::string_view prefix) { return std::string(prefix) + std::to_string(next_id++); }

  // Under the lock: the account's lists, its default list made on first use.
  std::vector<json>& lists_of(const std::string& account) {
    // Indexing creates the entry for an unknown account, and an empty entry gets its default list
    // at once. Later lists are only appended, so front() stays the default list; default_list()
    // and resolve() rely on that.
    auto& listed = lists[account];
    if (listed.empty()) listed.push_back(list_resource(new_id("MTAxMDEw"), std::string(DEFAULT_LIST_TITLE)));
    return listed;
  }
  static json list_resource(const std::string& id, const std::string& title) {
    return {{"kind", "tasks#taskList"},
            {"id", id},
            {"etag", "\"" + id + "\""},
            {"title", title},
            {"updated", stamp()},
            {"selfLink", "https://www.googleapis.com/tasks/v1/users/@me/lists/" + id}};
  }
  // Under the lock: the list's id as the account names it ("@default" or one of its own), or empty.
  std::string resolve(const std::string& account, const std::string& list) {
    auto& listed = lists_of(account);
    // "@default" becomes the real id, so tasks added under either name land under the same key in
    // `tasks`. A list of another account is not found and gives the empty string, which answer()
    // turns into a 404.
    if (list == "@default") return listed.front()["id"];
    for (const auto& l : listed) {
      if (l["id"] == list) return list;
    }
    return {};
  }

  FakeReply answer(const FakeRequest& request, const std::string& account);
  FakeReply list_lists(const FakeRequest& request, const std::string& account);
  FakeReply insert_list(const FakeRequest& request, const std::string& account);
  FakeReply list_tasks(const FakeRequest& request, const std::string& list);
  FakeReply insert_task(const FakeRequest& request, const std::string& list);
  FakeReply patch_task(const FakeRequest& request, const std::string& list, const std::string& task);
};

FakeReply FakeTasks::State::list_lists(const FakeRequest& request, const std::string& account) {
  const auto query = query_of(request.target);
  std::size_t first = 0;
  // The token is the index of the page's first list. The "0" in front keeps stoul from throwing on
  // an empty or non-numeric token, which then reads as 0, while "20" becomes "020" and still reads
  // as decimal 20.
  if (const auto token = query.find("pageToken"); token != query.end())
    first = std::stoul("0" + token->second);
  const auto& listed = lists_of(account);
  json page{{"kind", "tasks#taskLists"}, {"etag", "\"lists\""}, {"items", json::array()}};
  for (std::size_t i = first; i < listed.size() && i < first + LISTS_PER_PAGE; ++i)
    page["items"].push_back(listed[i]);
  // With 45 lists the pages start at 0, 20 and 40; the first two carry the tokens "20" and "40",
  // and the last carries none, which tells the client to stop.
  if (first + LISTS_PER_PAGE < listed.size()) page["nextPageToken"] = std::to_string(first + LISTS_PER_PAGE);
  return json_reply(page);
}

FakeReply FakeTasks::State::insert_list(const FakeRequest& request, const std::string& account) {
  const json body = json::parse(request.body, nullptr, false);
  // Parsing without exceptions gives a discarded value for malformed JSON, which is not an object,
  // so it gets the same 400 as a missing title.
  if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
    return google_error(400, "Invalid Value", "INVALID_ARGUMENT");
  json made = list_resource(new_id("MTLst"), body["title"]);
  // For a new account lists_of() first puts the default list in, so the list made here never takes
  // the front place.
  lists_of(account).push_back(made);
  return json_reply(made);
}

// Google's defaults: completed tasks shown, hidden and deleted ones not; twenty to a page, at most 100.
FakeReply FakeTasks::State::list_tasks(const FakeRequest& request, const std::string& list) {
  const auto query = query_of(request.target);
  // Only the exact text "true" switches a filter on; any other value given counts as false, and
  // the fallback applies just when the parameter is absent.
  const auto flag = [&query](const char* name, bool fallback) {
    const auto found = query.find(name);
    return found == query.end() ? fallback : found->second == "true";
  };
  std::size_t first = 0;
  std::size_t per_page = 20;
  if (const auto token = query.find("pageToken"); token != query.end())
    first = std::stoul("0" + token->second);
  // Out-of-range sizes are pulled to the nearest bound and not refused: 0 gives 1 and 500 gives
  // 100.
  if (const auto max = query.find("maxResults"); max != query.end())
    per_page = std::clamp<std::size_t>(std::stoul("0" + max->second), 1, 100);
  std::optional<util::Instant> since;
  if (const auto min = query.find("updatedMin"); min != query.end()) {
    since = util::parse_iso(min->second);
    if (!since) return google_error(400, "Invalid value for: updatedMin", "INVALID_ARGUMENT");
  }
  // Pointers avoid copying tasks that are filtered out or fall on another page. They stay valid
  // because the lock is held and nothing is added to the list until the page is built.
  std::vector<const json*> shown;
  for (const json& task : tasks[list]) {
    if (!flag("showCompleted", true) && task.value("status", "") == "completed") continue;
    if (!flag("showHidden", false) && task.value("hidden", false)) continue;
    if (!flag("showDeleted", false) && task.value("deleted", false)) continue;
    // The bound is inclusive: a task updated exactly at updatedMin is kept. A task whose own time
    // cannot be read compares as earlier than any bound and is left out.
    if (since && util::parse_iso(task.value("updated", "")) < since) continue;
    shown.push_back(&task);
  }
  json page{{"kind", "tasks#tasks"}, {"etag", "\"tasks\""}, {"items", json::array()}};
  for (std::size_t i = first; i < shown.size() && i < first + per_page; ++i)
    page["items"].push_back(*shown[i]);
  // Page positions count the tasks that passed the filters, not those stored, so a client must
  // repeat the same filters with each token.
  if (first + per_page < shown.size()) page["nextPageToken"] = std::to_string(first + per_page);
  return json_reply(page);
}

FakeReply FakeTasks::State::insert_task(const FakeRequest& request, const std::string& list) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return google_error(400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
  if (body.contains("due") && (!body["due"].is_string() || !util::parse_iso(body["due"].get<std::string>())))
    return google_error(400, "Invalid value for: due", "INVALID_ARGUMENT");
  const std::string id = new_id("dGFzaw");
  json task{{"kind", "tasks#task"}, {"id", id}, {"etag", "\"" + id + "\""}};
  // Only these members are taken from the client; a status or id it sends is ignored, and a new
  // task starts as needsAction. An accepted due is stored as the text sent, not rewritten.
  for (const char* member : {"title", "notes", "due", "links"}) {
    if (body.contains(member)) task[member] = body[member];
  }
  task["status"] = "needsAction";
  task["updated"] = stamp();
  task["selfLink"] = "https://www.googleapis.com/tasks/v1/lists/" + list + "/tasks/" + id;
  task["webViewLink"] = "https://tasks.google.com/task/" + id + "?sa=6";
  tasks[list].push_back(task);
  return json_reply(task);
}

FakeReply FakeTasks::State::patch_task(const FakeRequest& request, const std::string& list,
                                       const std::string& id) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) return google_error(400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
  for (json& task : tasks[list]) {
    if (task["id"] != id) continue;
    // Merge patch semantics: members given replace the old ones, those left out stay, and a null
    // removes one, so {"due": null} clears the due date.
    task.merge_patch(body);
    // A completion time already there, from this patch or an earlier one, is kept.
    if (task.value("status", "") == "completed" && !task.contains("completed")) task["completed"] = stamp();
    // Set after the merge, so a value sent by the client does not survive and updatedMin sees the
    // change.
    task["updated"] = stamp();
    return json_reply(task);
  }
  return not_found();
}

FakeReply FakeTasks::State::answer(const FakeRequest& request, const std::string& account) {
  std::lock_guard lock(mutex);
  const bool write = request.method != "GET";
  // Checked before the path, so while the API is off a write gets this 403 even for an unknown
  // list, and reads go on working.
  if (api_off && write) return google_error(403, API_OFF_MESSAGE, "PERMISSION_DENIED");
  if (request.path == LISTS_PATH) {
    if (request.method == "GET") return list_lists(request, account);
    if (request.method == "POST") return insert_list(request, account);
    return not_found();
  }
  std::string list, task;
  if (!split_task_path(request.path, list, task)) return not_found();
  const std::string id = resolve(account, list);
  if (id.empty()) return google_error(404, "Task list not found.", "NOT_FOUND");
  if (task.empty() && request.method == "GET") return list_tasks(request, id);
  if (task.empty() && request.method == "POST") return insert_task(request, id);
  if (!task.empty() && request.method == "PATCH") return patch_task(request, id, task);
  return not_found();
}

FakeTasks::FakeTasks(FakeGoogle& google) : state_(std::make_shared<State>()) {
  google.add_api([state = state_](const FakeRequest& request, const std::string& account, FakeReply& reply) {
    if (!request.path.starts_with("/tasks/")) return false;
    // When a fault takes the request, answer() is not called, so a faulted insert stores nothing.
    if (!state->faults.apply(reply)) reply = state->answer(request, account);
    // The task is made before the wait, so a client that gives up or is killed meanwhile leaves it behind.
    if (request.method == "POST" && request.path.ends_with("/tasks") && reply.status == 200) {
      // answer() has let go of the mutex by now, and the wait releases it too, so other requests
      // and the test can read the new task meanwhile. With no delay set the wait ends at once.
      std::unique_lock lock(state->mutex);
      state->wake.wait_for(lock, state->insert_delay, [&state] { return state->released; });
    }
    return true;
  });
}

FakeTasks::~FakeTasks() {
  state_->faults.release();
  {
    // Setting the flag under the mutex keeps a waiting insert from checking it just before the
    // change and then missing the notification.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->wake.notify_all();
}

std::string FakeTasks::add_list(const std::string& title, const std::string& account) {
  std::lock_guard lock(state_->mutex);
  json made = State::list_resource(state_->new_id("MTLst"), title);
  state_->lists_of(account).push_back(made);
  return made["id"];
}

// Const only towards the caller: asking about an unknown account still makes its default list in
// the shared State.
std::vector<json> FakeTasks::lists(const std::string& account) const {
  std::lock_guard lock(state_->mutex);
  return state_->lists_of(account);
}

std::string FakeTasks::default_list(const std::string& account) const {
  std::lock_guard lock(state_->mutex);
  return state_->lists_of(account).front()["id"];
}

std::vector<json> FakeTasks::tasks(const std::string& list_id) const {
  std::lock_guard lock(state_->mutex);
  // Takes a real list id, as default_list() gives; "@default" is not resolved here. An unknown id
  // gives an empty vector and leaves no entry behind.
  const auto found = state_->tasks.find(list_id);
  return found == state_->tasks.end() ? std::vector<json>{} : found->second;
}

std::optional<json> FakeTasks::task(const std::string& task_id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [list, listed] : state_->tasks) {
    for (const auto& t : listed) {
      if (t["id"] == task_id) return t;
    }
  }
  return std::nullopt;
}

void FakeTasks::switch_api_off(bool off) {
  std::lock_guard lock(state_->mutex);
  state_->api_off = off;
}

void FakeTasks::delay_inserts(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->insert_delay = delay;
}

void FakeTasks::fail(FakeFault fault) {
  state_->faults.set(fault);
}

}  // namespace ferrowin::testing

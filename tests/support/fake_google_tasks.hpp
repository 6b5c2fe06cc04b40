#pragma once

// Google Tasks in the fake Google: task lists (listed twenty to a page, inserted) and tasks (listed a
// page at a time with Google's filters, inserted, patched) for each account, answered in the Tasks API's own
// resources and error bodies. The lists and tasks live as long as this object; requests are recorded by the
// FakeGoogle it serves on.

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_api.hpp"

namespace ferrowin::testing {

class FakeTasks {
 public:
  // Each account starts with its default list, "My Tasks".
  static constexpr std::string_view DEFAULT_LIST_TITLE = "My Tasks";
  // Lists per page of the lists answer, as Google's default.
  static constexpr std::size_t LISTS_PER_PAGE = 20;

  // Serves Tasks on `google` from now on.
  explicit FakeTasks(FakeGoogle& google);
  // Ends any silent wait; the API keeps answering from an empty store afterwards.
  ~FakeTasks();
  FakeTasks(const FakeTasks&) = delete;
  FakeTasks& operator=(const FakeTasks&) = delete;

  // Adds a list for `account` and returns its id.
  std::string add_list(const std::string& title,
                       const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT));
  // The account's lists as Google lists them (resources, default list first).
  std::vector<nlohmann::json> lists(
      const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT)) const;
  // The id of the account's default list.
  std::string default_list(const std::string& account = std::string(FakeGoogle::DEFAULT_ACCOUNT)) const;
  // Every task of a list, oldest first.
  std::vector<nlohmann::json> tasks(const std::string& list_id) const;
  // One task by id, from any list.
  std::optional<nlohmann::json> task(const std::string& task_id) const;

  // Answers every write as Google does when the Tasks API is switched off for the client's project.
  void switch_api_off(bool off);
  // Holds back the answer to every task insert by `delay` after the task is made, as a slow network
  // does: a client killed in the wait leaves the task on the list without knowing its id.
  void delay_inserts(std::chrono::milliseconds delay);
  // Makes every Tasks request misbehave.
  void fail(FakeFault fault);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ferrowin::testing

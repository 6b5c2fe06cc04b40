#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferrowin::testing {

// How both sides of a two-process race ended.
struct RaceResult {
  std::string parent_error;  // what the parent's work threw, empty when it did not
  int child_status = -1;     // the child's exit status: 0 done, 1 its work threw, 3 never released, -1 killed
};

// Runs `work("parent")` here and `work("child")` in a forked child, released at the same moment so
// the two really overlap, and waits for the child. Only for tests: the child leaves with _exit.
RaceResult race_with_child(const std::function<void(std::string_view who)>& work);

}  // namespace ferrowin::testing

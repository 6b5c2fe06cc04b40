/*
 * Forks a child that blocks on a pipe until the parent releases it, then runs the same work in
 * both processes and collects how each ended.
 */
#include "tests/support/race.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace ferrowin::testing {

RaceResult race_with_child(const std::function<void(std::string_view who)>& work) {
  RaceResult result;
  int ready[2];
  if (pipe(ready) != 0) {
    result.parent_error = "pipe failed";
    return result;
  }
  pid_t child = fork();
  if (child < 0) {
    result.parent_error = "fork failed";
    return result;
  }
  if (child == 0) {
    // With its own write end closed, the child reads end of file if the parent never writes, and
    // leaves with 3 instead of blocking forever.
    close(ready[1]);
    char go = 0;
    int code = read(ready[0], &go, 1) == 1 ? 0 : 3;
    try {
      if (code == 0) work("child");
    } catch (const std::exception&) {
      code = 1;
    }
    _exit(code);
  }
  close(ready[0]);
  if (write(ready[1], "g", 1) != 1) result.parent_error = "could not release the child";
  close(ready[1]);
  try {
    work("parent");
  } catch (const std::exception& e) {
    result.parent_error = e.what();
  }
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.child_status = WEXITSTATUS(status);
  return result;
}

}  // namespace ferrowin::testing

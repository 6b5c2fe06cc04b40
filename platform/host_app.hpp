#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ferrowin::platform {

// How the process-tree walk asks about one process: the command path of a pid, and its parent pid
// (0 when there is none). Absent when the question could not be answered.
struct ProcessQuery {
  std::function<std::optional<std::string>(int pid)> command;
  std::function<std::optional<int>(int pid)> parent;
};

// The real walk's questions, answered by `ps` with a two-second limit each.
ProcessQuery ps_query();

// Walks up from `start_pid` (at most 8 steps, stopping at pid 1 or below, or at the first failure)
// and returns the outermost application bundle found on the way, if any.
std::optional<std::string> outermost_bundle(int start_pid, const ProcessQuery& query);

// The application a person must restart after granting access: when the program runs as the desktop
// application (started_as_app), the entry it was launched from, else "Ferrowin"; otherwise the
// launcher's application when it was started from a desktop entry (GIO_LAUNCHED_DESKTOP_FILE), else the
// outermost application found above this process, else "Terminal". Computed once per process; never
// throws.
std::string host_app();

// Marks this process as the desktop application itself, before host_app() is first asked.
void started_as_app();

}  // namespace ferrowin::platform

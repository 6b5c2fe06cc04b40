#pragma once

#include <sys/types.h>

#include <chrono>

namespace ferrowin::testing {

// Whether a process has ended: gone, or a zombie waiting for whoever adopted it to reap it.
bool has_ended(pid_t pid);

// Waits up to `patience` for the process to end; whether it did.
bool ends_soon(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace ferrowin::testing

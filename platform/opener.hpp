#pragma once

#include <chrono>
#include <string>

namespace ferrowin::platform {

// How the desktop's opener answered.
enum class Opened {
  yes,        // it reported success
  refused,    // it could not be started, or reported a failure
  no_answer,  // it was still running at the time limit, and was killed
};

// Hands an address or file to the desktop's default application (xdg-open) and waits at most `limit`
// for the opener's answer. Never throws.
Opened open_and_wait(const std::string& target, std::chrono::milliseconds limit);

// Hands an address or file to the desktop's default application (xdg-open), waiting at most five
// seconds for the opener to return. Returns false when it could not be started or reported a failure;
// never throws.
bool open_with_default_app(const std::string& target);

// Opens the system settings where the user grants the app access to the Messages database. Linux has
// no such pane (file permissions are the grant), so this does nothing and says nothing.
void open_fda_settings();

}  // namespace ferrowin::platform

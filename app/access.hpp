#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "core/config.hpp"

namespace ferrowin::app {

// {"access": whether the Messages database can be snapshotted and queried, "app": host_app()}.
// Never throws: any failure means no access.
nlohmann::ordered_json access_status(const core::Config& cfg);
// The same with the host application's name already known (it cannot change while the program runs).
nlohmann::ordered_json access_status(const core::Config& cfg, const std::string& app);

// The instructions for granting access, with the host application's name filled in.
std::string access_help();

// Reports a database that cannot be read and returns the exit status (1). A message that mentions
// "permission" opens the access settings and prints the instructions; any other is printed between
// two empty lines. Everything goes to `err`.
int report_access_failure(const std::string& message, std::ostream& err);

}  // namespace ferrowin::app

/*
 * Probes the Messages database, taking any exception as no access, and turns a failed read into an
 * error text or into instructions that name the host application.
 */
#include "app/access.hpp"

#include <ostream>

#include "platform/host_app.hpp"
#include "platform/opener.hpp"
#include "platform/wording.hpp"
#include "sources/messages/reader.hpp"
#include "util/text.hpp"

namespace ferrowin::app {

nlohmann::ordered_json access_status(const core::Config& cfg) {
  return access_status(cfg, platform::host_app());
}

nlohmann::ordered_json access_status(const core::Config& cfg, const std::string& app) {
  bool access = false;
  try {
    // Asked every ten seconds by the page: the probe answers what a snapshot would, without copying.
    sources::probe_access(cfg.db_path);
    access = true;
  } catch (const std::exception&) {
    access = false;
  }
  nlohmann::ordered_json status;
  status["access"] = access;
  status["app"] = app;
  return status;
}

std::string access_help() {
  std::string app = platform::host_app();
  std::string text;
  for (std::string_view line : platform::wording::ACCESS_HELP) {
    std::string filled(line);
    // The search resumes after the inserted name, so a name that itself contains "{app}" is not
    // expanded again and the loop ends.
    for (auto at = filled.find("{app}"); at != std::string::npos;
         at = filled.find("{app}", at + app.size())) {
      filled.replace(at, 5, app);
    }
    text += filled;
    text += '\n';
  }
  return text;
}

int report_access_failure(const std::string& message, std::ostream& err) {
  // The message's wording alone, in any letter case, picks the branch, so rewording an error
  // elsewhere can change what the user is shown.
  if (!util::contains_ascii_ci(message, "permission")) {
    err << "\n" << message << "\n\n";
    return 1;
  }
  platform::open_fda_settings();
  err << access_help();
  return 1;
}

}  // namespace ferrowin::app

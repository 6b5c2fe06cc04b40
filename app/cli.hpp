#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/credentials.hpp"
#include "core/config.hpp"
#include "platform/secret_store.hpp"

namespace ferrowin::app {

// Parses the command line (without the program name), loads the settings and runs `check`, `scan` or
// the app. Returns the exit status: 0 on success (and after --help or --version), 1 when the settings
// or the Messages database cannot be used, 2 for malformed arguments (the error, then USAGE_HINT).
// A --config file that is not there is an error, unless `settings_chosen_by_app` says the program chose
// it itself: it is then where settings would be, and the run goes on the defaults.
int main(const std::vector<std::string>& args, bool settings_chosen_by_app = false);

// Prints what is wrong in the settings file, access, the exports, queue status, the secret store and
// the connected accounts (trying each Google grant) to `out` (failures and warnings to `err`); 1 when
// the database is set up (sources::messages_set_up) and switched on but missing or unreadable, or an
// export is not where the settings say, else 0.
int cmd_check(const core::Config& cfg, const std::shared_ptr<platform::SecretStore>& secrets,
              std::ostream& out, std::ostream& err);

// Runs one whole collection pass, the connected mailboxes and the course feed included (their grants
// read from `secrets`), and prints its summary to `out`; 0 after the pass. Throws
// sources::ChatDBUnavailable when Messages is set up but cannot be read and nothing else is
// configured to be read.
int cmd_scan(const core::Config& cfg, const std::shared_ptr<platform::SecretStore>& secrets,
             std::ostream& out);

// Runs the app: a quick local pass, then the review server until it stops.
// `secrets` and `credentials` are the secret store and client credentials the whole run shares.
int cmd_run(const core::Config& cfg, int port, bool open_browser, bool windowed,
            const std::optional<std::filesystem::path>& config_path,
            std::shared_ptr<platform::SecretStore> secrets,
            std::shared_ptr<accounts::Credentials> credentials);

// The usage text shown by --help.
std::string usage();

// The line after the error of a malformed command line.
inline constexpr const char* USAGE_HINT = "Run 'ferrowin --help' for usage.";

}  // namespace ferrowin::app

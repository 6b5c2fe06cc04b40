#pragma once

// What this program takes from its environment besides the system's own variables (HOME, TZ, TMPDIR,
// XDG_DATA_HOME, which the layers below read where they are needed). The app reads it once at start
// and passes it down; nothing else reads these variables.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrowin::core {

struct Environment {
  // FERROWIN_CONTACTS_DIR: a copy of the Contacts folder to read instead of the home folder's.
  std::optional<std::filesystem::path> contacts_dir{};
  // FERROWIN_JUDGE: the judge helper to try before the usual places.
  std::optional<std::filesystem::path> judge{};
  // FERROWIN_NO_MODEL: any value switches the on-device second reading off.
  bool no_model = false;
  // FERROWIN_HUB_STATE: the older add-on state file to carry over, instead of hub.json in the data folder.
  std::optional<std::filesystem::path> hub_state{};
  // FERROWIN_ORVEL_PAGE and FERROWIN_GANTREY_DIR: where the two add-ons find their data.
  std::optional<std::filesystem::path> orvel_page{};
  std::optional<std::filesystem::path> gantrey_dir{};
  // FERROWIN_GOOGLE_BASE: where every Google endpoint is, as a base address the endpoint's path follows
  // (for example http://127.0.0.1:9310), instead of Google's own hosts; trailing slashes are dropped.
  std::optional<std::string> google_base{};

  friend bool operator==(const Environment&, const Environment&) = default;
};

// The variables as `variable` reports them (null for unset); an empty value counts as unset.
// Never fails.
Environment read_environment(const std::function<const char*(const char*)>& variable);
// The same from this process's environment.
Environment read_environment();

}  // namespace ferrowin::core

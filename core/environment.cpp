/*
 * Fills an Environment from the FERROWIN_ variables through a lookup function the caller supplies,
 * with an overload that passes std::getenv.
 */
#include "core/environment.hpp"

#include <cstdlib>

namespace ferrowin::core {

Environment read_environment(const std::function<const char*(const char*)>& variable) {
  const auto path = [&](const char* name) -> std::optional<std::filesystem::path> {
    const char* value = variable(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
  };
  Environment env;
  env.contacts_dir = path("FERROWIN_CONTACTS_DIR");
  env.judge = path("FERROWIN_JUDGE");
  // path() serves here as a test for set and not empty, so a value of 0 also gives true.
  env.no_model = path("FERROWIN_NO_MODEL").has_value();
  env.hub_state = path("FERROWIN_HUB_STATE");
  env.orvel_page = path("FERROWIN_ORVEL_PAGE");
  env.gantrey_dir = path("FERROWIN_GANTREY_DIR");
  if (const char* base = variable("FERROWIN_GOOGLE_BASE")) {
    std::string text(base);
    while (!text.empty() && text.back() == '/') text.pop_back();
    // A value made only of slashes is trimmed to nothing and counts as unset.
    if (!text.empty()) env.google_base = std::move(text);
  }
  return env;
}

Environment read_environment() {
  return read_environment([](const char* name) { return std::getenv(name); });
}

}  // namespace ferrowin::core

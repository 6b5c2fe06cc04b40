#pragma once

// The add-on menu's routes: the catalogue with each add-on's readiness, and switching add-ons.

#include <nlohmann/json.hpp>

#include "web/api.hpp"

namespace ferrowin::web::addon_routes {

// {"addons": the catalogue, each add-on with `ready`, `available` (whether this build delivers its
// pane) and, when not ready, a `note`}. Data paths default to folders under the application folder.
nlohmann::ordered_json list(Context& ctx, const Call& call);
// Writes the switches in the body (ids that are not add-ons are dropped), then answers as `list`.
// Switching on an add-on this build does not deliver is refused with an `error`, writing nothing.
nlohmann::ordered_json change(Context& ctx, const Call& call);

}  // namespace ferrowin::web::addon_routes

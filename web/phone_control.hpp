#pragma once

// What the Phone panel's routes ask of the phone's listener, which `app/` owns and runs beside the
// page's own: its record, and the switch.

#include <nlohmann/json.hpp>

namespace ferrowin::web {

class PhoneControl {
 public:
  virtual ~PhoneControl() = default;
  // enabled, anywhere, synced, sync_error, links, offline, tailscale.
  virtual nlohmann::ordered_json info() const = 0;
  // POST /api/phone: `reset` makes a new key at once; otherwise `enabled` switches access. Answers
  // info(), or {error}.
  virtual nlohmann::ordered_json change(const nlohmann::json& body) = 0;
};

}  // namespace ferrowin::web

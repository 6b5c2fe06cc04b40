#pragma once

// The route table: which body answers which request. GET and POST each have one table, matched in
// order; what the server does around them (trust, the add-on gate, framing) lives in server.cpp.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/api.hpp"
#include "web/context.hpp"

namespace ferrowin::web {

// An answer before framing. Status 200 unless the route refuses (403) or is gated (404).
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type;
  bool fresh = false;                              // sent with Cache-Control: no-cache
  std::shared_ptr<const std::string> shared_body;  // sent instead of `body` when set, without a copy

  static Reply json(const nlohmann::ordered_json& value);
  static Reply refused() { return Reply{403, {}, {}, false, nullptr}; }
  static Reply not_found() { return Reply{404, {}, {}, false, nullptr}; }
};

// What a route does besides answering: `reads` never changes what the phone's copy shows, so it does
// not wake the relay; `changes` may.
enum class Effect { reads, changes };

// The GET answers collected into the phone's offline copy.
inline constexpr std::array<std::string_view, 12> SNAPSHOT_PATHS{"/api/status",
                                                                 "/api/sources",
                                                                 "/api/settings",
                                                                 "/api/accounts",
                                                                 "/api/addons",
                                                                 "/api/calendar",
                                                                 "/api/items?status=pending",
                                                                 "/api/items?status=pending&kind=chat",
                                                                 "/api/items?status=pending&kind=mail",
                                                                 "/api/items?status=approved",
                                                                 "/api/items?status=approved&kind=school",
                                                                 "/api/items?status=dismissed"};

// Whether `target` may be asked through a listener that is (or is not) remote: a path that acts on
// this computer rather than on the queue (phone::MAC_ONLY) never may be asked remotely.
bool reachable(std::string_view target, bool remote);

// Whether a POST of `target` only reads, as its route in the POST table says. A target no route
// matches counts as changing.
bool is_read_only_post(std::string_view target);

// What a GET of `call.target` answers: a route's JSON, a static file, or the review page. The gates
// come first: a path of this computer asked remotely is refused (403), an add-on's path while it is off
// is not found (404). Never throws except where a route body itself fails unexpectedly.
Reply answer_get(Context& ctx, const Call& call);
// What a POST answers, after the same gates; an unknown path is {"error": "not found"}.
Reply answer_post(Context& ctx, const Call& call);

}  // namespace ferrowin::web

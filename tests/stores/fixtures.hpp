#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/signal.hpp"
#include "util/clock.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

namespace ferrowin::stores::testing {

// An instant from ISO text; the text must be valid.
inline util::Instant at(std::string_view iso) {
  return util::parse_iso(iso).value();
}

// A clock the test sets by hand.
struct ManualClock {
  std::shared_ptr<util::Instant> now = std::make_shared<util::Instant>(at("2024-05-10T12:00:00+00:00"));
  util::Clock clock() const {
    return [now = now] { return *now; };
  }
  void set(std::string_view iso) const { *now = at(iso); }
};

// An inbound message with a known send time.
inline core::Signal message(std::string source, std::string guid,
                            std::string_view sent = "2024-05-10T09:00:00+00:00") {
  core::Signal s;
  s.source = std::move(source);
  s.guid = std::move(guid);
  s.sent_at = at(sent);
  s.body = "can you send the form by friday?";
  s.sender = "+15550001";
  s.thread_id = "chat42";
  return s;
}

// One value read straight from a file, bypassing the store under test.
inline std::optional<std::string> peek(const std::string& path, std::string_view sql) {
  auto db = util::Db::open(path, util::Db::Mode::ReadOnly);
  auto stmt = db.prepare(sql);
  if (!stmt.step()) return std::nullopt;
  return stmt.text_or_null(0);
}

}  // namespace ferrowin::stores::testing

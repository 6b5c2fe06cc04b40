// Any text through the prefilter, the intents, the date reader and the context rules: nothing may
// crash, hang or throw, and a date read must hold together (an end only after its start, on the
// same day (25 hours at most, for the day clocks go back), and never both a stated time and a
// whole day).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/neighbour.hpp"
#include "judgement/context.hpp"
#include "judgement/dates.hpp"
#include "judgement/prefilter.hpp"
#include "util/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ferrowin;
  if (size < 2) return 0;
  // The first byte picks the send time's hour and zone, so day and clock edges are reached too.
  static const util::Zone zones[] = {util::Zone::utc(), *util::Zone::named("America/New_York"),
                                     *util::Zone::named("Australia/Lord_Howe")};
  const util::Zone& zone = zones[data[0] % 3];
  const util::Instant sent = *util::parse_iso("2025-03-08T00:00:00+00:00") + std::chrono::hours(data[0]);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  judgement::match(text);
  judgement::classify(text);
  for (bool roll : {true, false}) {
    auto read = judgement::read(text, sent, zone, roll);
    if (!read) continue;
    if (read->time_known && read->all_day) std::abort();
    if (read->end && (*read->end <= read->when || *read->end - read->when >= std::chrono::hours(25)))
      std::abort();
  }
  std::vector<core::Neighbour> around{
      {std::string(text), core::Direction::Outbound, sent},
      {std::string(text), core::Direction::Inbound, sent + std::chrono::hours(1)}};
  auto context = judgement::context_for(sent, around);
  if (context.plan_score() < 0.0 || context.plan_score() > 1.0) std::abort();
  return 0;
}

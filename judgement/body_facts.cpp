#include "judgement/body_facts.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace ferrowin::judgement {

namespace {

// A flood's window holds a few hundred messages; this holds several windows, and is forgotten whole
// when it grows past them (or past a few megabytes of long bodies), which costs one reading more of
// each body still in use.
constexpr std::size_t MAX_BODIES = std::size_t{1} << 13;
constexpr std::size_t MAX_BYTES = std::size_t{4} << 20;

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// -1 while not read, else 0 or 1.
using Facts = std::array<std::int8_t, BODY_FACTS>;

struct Memory {
  using Map = std::unordered_map<std::string, Facts, Hash, std::equal_to<>>;
  Map facts;
  std::size_t bytes = 0;
  // The body looked up last: a rule usually asks for two facts of one body in a row. Elements of the
  // map stay where they are until it is cleared.
  Map::value_type* last = nullptr;

  Facts& of(std::string_view body) {
    if (last != nullptr && last->first == body) return last->second;
    auto it = facts.find(body);
    if (it == facts.end()) {
      if (facts.size() >= MAX_BODIES || bytes + body.size() > MAX_BYTES) {
        facts.clear();
        bytes = 0;
      }
      bytes += body.size();
      Facts unread;
      unread.fill(-1);
      it = facts.emplace(std::string(body), unread).first;
    }
    last = &*it;
    return it->second;
  }
};

}  // namespace

bool body_fact(std::string_view body, BodyFact fact, bool (*read)(std::string_view body)) {
  thread_local Memory memory;
  const auto i = static_cast<std::size_t>(fact);
  if (const std::int8_t known = memory.of(body)[i]; known >= 0) return known == 1;
  const bool value = read(body);
  memory.of(body)[i] = value ? 1 : 0;  // looked up again: reading may have used the memory itself
  return value;
}

}  // namespace ferrowin::judgement

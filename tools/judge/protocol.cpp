/*
 * Translates between JSON text and the helper's structs in both directions. `decode_request` is
 * strict about an input line and gives nothing at all if a member it reads has the wrong type.
 * `read_content` is lenient about what a model wrote: only `schedulable` must be right, and the
 * other members fall back to defaults. The `*_line` functions write the answers, one compact JSON
 * object per line. Confidence is a whole number from 0 to 100 inside the program and a fraction
 * from 0 to 1 on the wire.
 */
#include "tools/judge/protocol.hpp"

#include <algorithm>
#include <cmath>

namespace ferrowin::judge {

namespace {

using nlohmann::json;

// How an optional string member reads: absent (or null), a string, or of the wrong type.
enum class Member { absent, text, wrong };

// `out` is written only when the result is `text`, so an absent or null member leaves the optional
// empty.
Member optional_text(const json& object, const char* name, std::optional<std::string>& out) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return Member::absent;
  if (!it->is_string()) return Member::wrong;
  out = it->get<std::string>();
  return Member::text;
}

// Unlike `optional_text`, a null here counts as a failure.
bool required_text(const json& object, const char* name, std::string& out) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A missing or null context is fine and leaves `out` empty. One bad element fails the whole list;
// `out` may then hold the elements before it, which is harmless because `decode_request` drops the
// request.
bool decode_context(const json& object, std::vector<ContextLine>& out) {
  const auto it = object.find("context");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& element : *it) {
    ContextLine line;
    if (!element.is_object() || !required_text(element, "from", line.from) ||
        !required_text(element, "text", line.text))
      return false;
    out.push_back(std::move(line));
  }
  return true;
}

// The generated confidence as a whole number from 0 to 100; 50 when it is not an integer.
int confidence_of(const json& content) {
  const auto it = content.find("confidence");
  if (it == content.end()) return 50;
  // `is_number_integer` is also true for unsigned values, so this test must come first:
  // 18446744073709551615 read as signed would become -1 and clamp to 0 instead of 100. The signed
  // branch is left with negatives, so -5 gives 0.
  if (it->is_number_unsigned())
    return static_cast<int>(std::min<json::number_unsigned_t>(it->get<json::number_unsigned_t>(), 100));
  if (it->is_number_integer())
    return static_cast<int>(std::clamp<json::number_integer_t>(it->get<json::number_integer_t>(), 0, 100));
  if (it->is_number_float()) {
    // 85.0 is the integer 85; 0.9 is not an integer on the 0-100 scale at all, and reading it as 1
    // would turn a sure answer into an unsure one.
    const double value = it->get<double>();
    if (!std::isfinite(value) || value != std::trunc(value)) return 50;
    // Clamped before the cast, since converting a double such as 1e300 to `int` is undefined
    // behaviour.
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
  }
  return 50;
}

// A missing or mistyped member reads as empty, so a bad title or reason does not cost the verdict.
std::string text_of(const json& content, const char* name) {
  const auto it = content.find(name);
  return it != content.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Request> decode_request(std::string_view line) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so fails the next test.
  const json object = json::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  Request request;
  if (!required_text(object, "id", request.id) || !required_text(object, "text", request.text))
    return std::nullopt;
  for (auto [name, field] : {std::pair{"sent", &request.sent}, std::pair{"from", &request.from},
                             std::pair{"who", &request.who}, std::pair{"date", &request.date}}) {
    if (optional_text(object, name, *field) == Member::wrong) return std::nullopt;
  }
  if (!decode_context(object, request.context)) return std::nullopt;
  return request;
}

ContentRead read_content(std::string_view content) {
  const json object = json::parse(content, nullptr, false);
  if (!object.is_object()) return {std::nullopt, "the model's answer is not a JSON object"};
  const auto schedulable = object.find("schedulable");
  if (schedulable == object.end() || !schedulable->is_boolean())
    return {std::nullopt, "the model's answer does not say whether the message is schedulable"};
  return {Reading{.schedulable = schedulable->get<bool>(),
                  .confidence = confidence_of(object),
                  .title = text_of(object, "title"),
                  .reason = text_of(object, "reason")},
          {}};
}

std::string availability_line(bool available, std::string_view why) {
  json line = json::object();
  line["available"] = available;
  if (!available) line["why"] = std::string(why);
  // The default `dump` throws on bytes that are not UTF-8; `replace` writes U+FFFD for them.
  // Indent -1 keeps the object on one line, and newlines inside strings are escaped, so the final
  // one is the only line break.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> reading_line(std::string_view id, const Reading& reading) {
  nlohmann::ordered_json line;
  line["id"] = std::string(id);
  line["schedulable"] = reading.schedulable;
  // The ends of the range are written 0 and 1 rather than 0.0 and 1.0: the same numbers, shorter.
  const int confidence = std::clamp(reading.confidence, 0, 100);
  if (confidence % 100 == 0) {
    line["confidence"] = confidence / 100;
  } else {
    // 85 is written as 0.85. The divisor must be a double, as integer division would give 0.
    line["confidence"] = confidence / 100.0;
  }
  line["title"] = reading.title;
  line["reason"] = reading.reason;
  // Here `dump` is left strict, so a title, reason or id that is not UTF-8 throws and yields no
  // line; `run` then writes nothing for that request and goes on to the next.
  try {
    return line.dump() + "\n";
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string error_line(std::string_view id, std::string_view error) {
  nlohmann::ordered_json line;
  line["id"] = std::string(id);
  line["error"] = std::string(error);
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace ferrowin::judge

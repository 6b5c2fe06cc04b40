/*
 * Turns loosely typed request members into the text and flags the routes work with, and gives the
 * routes their access to the learner. Text goes through one conversion that writes scalars as
 * Python would, so a number or boolean sent where text is expected still yields a stable string.
 * Nothing here keeps state: each learner handed out is a new object owned by the caller.
 */
#include "web/api_support.hpp"

#include <charconv>
#include <cstdlib>

#include "core/config.hpp"
#include "core/signal.hpp"
#include "judgement/phrasing.hpp"
#include "util/json_text.hpp"

namespace ferrowin::web::api::support {

namespace {

// Python writes a float with its shortest round-trip digits, in positional form while the exponent
// lies in -4..15 and in scientific form (at least two exponent digits) outside it.
std::string python_float(double value) {
  char buffer[64];
  // With no precision given, to_chars writes the shortest digits that read back to the same
  // double. It adds no terminating zero, hence the string built from the end pointer.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string text(buffer, written.ptr);
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  const int exponent = std::atoi(text.c_str() + e + 1);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  const std::string sign = negative ? "-" : "";
  // 1e16 gives "1e+16" and 0.00001 gives "1e-05".
  if (exponent < -4 || exponent >= 16) {
    const int magnitude = std::abs(exponent);
    return sign + mantissa + (exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") +
           std::to_string(magnitude);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // 0.00025 arrives as 2.5e-04: digits 25 behind three zeros.
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  // The count of digits before the point. 1234.5 has exponent 3, so four digits precede it; 100.0
  // has the single digit 1, padded to "100" and given ".0".
  const auto point = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0') + ".0";
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

}  // namespace

Json error(std::string_view text) {
  Json out = Json::object();
  out["error"] = std::string(text);
  return out;
}

std::optional<std::string> python_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "True" : "False");
  // Must precede the signed test, which also accepts unsigned values and would wrap those above
  // the signed 64-bit maximum.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return python_float(value.get<double>());
  return std::nullopt;
}

std::string text_member(const nlohmann::json& body, std::string_view key, std::string_view fallback) {
  const nlohmann::json* value = util::member(body, key);
  if (value == nullptr) return std::string(fallback);
  return python_text(*value).value_or(std::string(fallback));
}

bool flag_member(const nlohmann::json& body, std::string_view key, bool fallback) {
  const nlohmann::json* value = util::member(body, key);
  return value == nullptr ? fallback : core::truthy(*value);
}

std::string who_of(const Context& ctx, const core::ReviewItem& item) {
  // An item with no source is named as an iMessage one.
  const std::string_view source = item.source.empty() ? core::IMESSAGE : std::string_view(item.source);
  return judgement::party_name(item.sender, item.thread, item.is_group, source, ctx.contacts());
}

std::vector<std::string> features(const core::ReviewItem& item) {
  return judgement::item_features(item);
}

std::optional<judgement::Learner> open_learner(const Context& ctx) {
  if (!ctx.options().learn_path) return std::nullopt;
  return judgement::Learner(ctx.options().learn_path->string());
}

}  // namespace ferrowin::web::api::support

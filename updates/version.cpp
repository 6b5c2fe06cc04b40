/*
 * Decides whether a manifest offers a build worth installing. The text is parsed, three fields are
 * taken out as trimmed strings, and an offer without a version or a secure address is dropped
 * before its version is compared with the installed one. Versions are compared as lists of
 * numbers, so letters and separators only split the runs of digits.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::updates {

namespace {

// Runs of digits as numbers; a run too long for 64 bits is held at the largest value.
std::vector<std::uint64_t> numbers(std::string_view version) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < version.size();) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t n = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      const auto digit = static_cast<std::uint64_t>(version[i] - '0');
      // The limit is tested before multiplying, so the test itself cannot overflow; once held at
      // the largest value, further digits leave it there.
      n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    }
    out.push_back(n);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

std::string text_of(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return {};
  return std::string(util::trim(value->is_string() ? value->get<std::string>() : value->dump()));
}

}  // namespace

bool is_newer(std::string_view candidate, std::string_view installed) {
  std::vector<std::uint64_t> a = numbers(candidate);
  std::vector<std::uint64_t> b = numbers(installed);
  const std::size_t n = std::max(a.size(), b.size());
  // Vector comparison ranks the longer of two lists with equal starts higher, so unpadded 1.2.0
  // would count as newer than 1.2.
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

std::optional<Update> offer_in(std::string_view manifest, std::string_view installed) {
  try {
    const nlohmann::json doc = util::parse_json(manifest);
    if (!doc.is_object()) return std::nullopt;
    Update u{text_of(util::member(doc, "version")), text_of(util::member(doc, "url")),
             text_of(util::member(doc, "notes"))};
    if (u.version.empty() || u.url.empty() || !util::secure_address(u.url)) return std::nullopt;
    if (!is_newer(u.version, installed)) return std::nullopt;
    return u;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ferrowin::updates

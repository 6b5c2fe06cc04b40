// What a request carries comes from any program on the machine: its target, its headers and its body.
// Every piece the server reads before a route runs must take any bytes without failing, and the JSON
// text it writes back must always parse.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "addons/registry.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"
#include "web/request_gate.hpp"
#include "web/static_files.hpp"
#include "web/trust.hpp"

namespace {

// Splits the input at its first three newlines: target, Host, Origin, and the rest as the body.
std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ferrowin;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string target(take_line(rest));
  const std::string host(take_line(rest));
  const std::string origin(take_line(rest));
  const std::string body(rest);

  static const auto peers = web::AllowedPeers::for_port(8787);
  const bool read = web::trusted(peers, {host, origin, std::nullopt}, false);
  const bool write = web::trusted(peers, {host, origin, std::nullopt}, true);
  if (write && !read) __builtin_trap();  // a write is never trusted where a read is not

  // Without settings every add-on is off, so none of its paths may pass the gate; core paths always do.
  if (addons::allowed(target, std::nullopt) != (addons::owner(target) == nullptr)) __builtin_trap();
  (void)web::static_content_type(web::static_name(target));
  (void)util::query_value(target, "status");
  (void)util::percent_decode(target);

  // The body as the server reads it, then copied the way a route call copies it: a body nested too
  // deep must be refused before anything walks it recursively.
  const auto parsed = ferrowin::util::parse_json(body);
  const nlohmann::json copied = parsed.is_object() ? parsed : nlohmann::json::object();
  (void)copied.size();
  (void)web::sent_trust_headers(body);
  std::string written;
  util::append_json_string(written, body);
  if (!nlohmann::json::accept(written)) __builtin_trap();
  // The ASCII form is the same string.
  std::string ascii;
  util::append_json_string(ascii, body, util::JsonChars::ascii);
  if (nlohmann::json::parse(ascii, nullptr, false) != nlohmann::json::parse(written, nullptr, false))
    __builtin_trap();
  return 0;
}

#include "phone/relay_call.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace ferrowin::phone::relay {

namespace {

std::string seconds_text(std::chrono::milliseconds limit) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (whole >= 1 && std::chrono::milliseconds(std::chrono::seconds(whole)) == limit)
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
  return std::to_string(limit.count()) + " ms";
}

// The mailbox's own reason for a refusal, when its answer carries one.
std::string refusal_reason(const std::string& body) {
  const nlohmann::json answer = util::parse_json(body);
  if (const auto error = util::member_text(answer, "error"); error && !error->empty()) return ": " + *error;
  return "";
}

}  // namespace

nlohmann::json call(std::string_view site, std::string_view op, std::string_view box,
                    const nlohmann::json& fields, std::chrono::milliseconds limit) {
  nlohmann::ordered_json body;
  body["op"] = std::string(op);
  body["box"] = std::string(box);
  if (fields.is_object())
    for (const auto& [name, value] : fields.items()) body[name] = value;
  util::HttpRequest request;
  request.method = "POST";
  request.url = std::string(site) + std::string(ENDPOINT);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = limit;
  request.connect_timeout = std::min(limit, request.connect_timeout);
  util::HttpResponse response;
  try {
    response = util::http_request(request);
  } catch (const util::HttpError& error) {
    if (error.kind() == util::HttpError::Kind::timed_out)
      throw RelayError("The relay site did not answer within " + seconds_text(limit) + ".");
    throw RelayError(std::string("The relay site could not be reached: ") + error.what());
  }
  if (response.status < 200 || response.status >= 300)
    throw RelayError("The relay site answered with HTTP status " + std::to_string(response.status) +
                     refusal_reason(response.body) + ".");
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  const nlohmann::json answer = util::parse_json(response.body);
  if (answer.is_discarded()) throw RelayError("The relay site's answer is not JSON.");
  if (!answer.is_object()) throw RelayError("The relay site's answer is not a JSON object.");
  return answer;
}

std::string snapshot_digest(nlohmann::json snapshot) {
  if (snapshot.is_object()) snapshot.erase("taken_at");
  // nlohmann::json keeps its members sorted by name.
  const std::string text = snapshot.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

}  // namespace ferrowin::phone::relay

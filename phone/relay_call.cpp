/*
 * Sends one request to the relay mailbox and turns the reply into a JSON object or a RelayError,
 * and builds the text and digest of a copy for the phone. call sends the body, then checks the
 * status, a blank body and the JSON shape, in that order. prepare_copy splices sync_log into the
 * snapshot's text when that has the expected shape and otherwise goes through a parsed object;
 * both ways end in sha256_hex. The functions share no state.
 */
#include "phone/relay_call.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace ferrowin::phone::relay {

namespace {

// Whole seconds are worded as seconds and the rest as milliseconds: 30000 ms gives "30 seconds",
// 1500 ms gives "1500 ms" and zero gives "0 ms".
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
  // These follow op and box in the body, and a field with either of those names replaces the value
  // set above. Anything but an object adds nothing.
  if (fields.is_object())
    for (const auto& [name, value] : fields.items()) body[name] = value;
  util::HttpRequest request;
  request.method = "POST";
  request.url = std::string(site) + std::string(ENDPOINT);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = limit;
  // A limit shorter than the client's default connect timeout shortens that too; a longer one
  // leaves the default alone.
  request.connect_timeout = std::min(limit, request.connect_timeout);
  util::HttpResponse response;
  try {
    response = util::http_request(request);
  } catch (const util::HttpError& error) {
    if (error.kind() == util::HttpError::Kind::timed_out)
      throw RelayError("The relay site did not answer within " + seconds_text(limit) + ".");
    throw RelayError(std::string("The relay site could not be reached: ") + error.what());
  }
  // Tested before the body has to be a JSON object, so that a refusal is reported by its status
  // whatever form its body has.
  if (response.status < 200 || response.status >= 300)
    throw RelayError("The relay site answered with HTTP status " + std::to_string(response.status) +
                     refusal_reason(response.body) + ".");
  if (response.body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  const nlohmann::json answer = util::parse_json(response.body);
  if (answer.is_discarded()) throw RelayError("The relay site's answer is not JSON.");
  if (!answer.is_object()) throw RelayError("The relay site's answer is not a JSON object.");
  return answer;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // A failed digest gives an empty string, not an exception.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

std::string ascii_json(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned unit) {
    out += "\\u";
    for (int shift : {12, 8, 4, 0}) out += HEX[(unit >> shift) & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    unsigned point = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : length == 2 ? c & 0x1F : 0xFFFD;
    std::size_t used = 1;
    for (; used < length && i + used < text.size(); ++used) {
      const auto next = static_cast<unsigned char>(text[i + used]);
      if ((next & 0xC0) != 0x80) break;
      point = (point << 6) | (next & 0x3F);
    }
    if (used != length || length == 1) point = 0xFFFD;  // not UTF-8: the replacement character
    i += used;
    if (point > 0xFFFF) {
      // U+1F600 leaves 0xF600 here; its upper bits give D83D and its low ten bits DE00.
      point -= 0x10000;
      escape(0xD800 + (point >> 10));
      escape(0xDC00 + (point & 0x3FF));
    } else {
      escape(point);
    }
  }
  return out;
}

Copy prepare_copy(std::string_view snapshot, const nlohmann::json& sync_log) {
  const std::string log = "\"sync_log\":" + payload_text(sync_log);
  // The snapshot's own form: {"taken_at":"<ISO time>",<the rest>}. The time holds no quote or escape.
  constexpr std::string_view HEAD = "{\"taken_at\":\"";
  if (snapshot.starts_with(HEAD) && snapshot.ends_with('}')) {
    const std::size_t close = snapshot.find('"', HEAD.size());
    if (close != std::string_view::npos && close + 1 < snapshot.size() && snapshot[close + 1] == ',' &&
        snapshot.substr(HEAD.size(), close - HEAD.size()).find('\\') == std::string_view::npos) {
      // With {"taken_at":"T","a":1} close is 14, so taken is "taken_at":"T" and rest is "a":1}.
      const std::string_view taken = snapshot.substr(1, close);  // "taken_at":"..."
      const std::string_view rest = snapshot.substr(close + 2);  // the other members and the "}"
      std::string payload = "{";
      payload += taken;
      payload += ',';
      payload += log;
      if (rest != "}") payload += ',';
      payload += rest;
      std::string digested = log;
      digested += ',';
      digested += rest;
      return {ascii_json(payload), sha256_hex(digested)};
    }
  }
  // A snapshot holding only taken_at also comes this way, since no comma follows its time.
  nlohmann::json object = util::parse_json(snapshot);
  if (!object.is_object()) throw RelayError("The copy for the phone could not be read.");
  object["sync_log"] = sync_log;
  // Set aside so that the digest below is made without it; a null or absent time is not put back.
  const nlohmann::json taken = object.contains("taken_at") ? object["taken_at"] : nlohmann::json();
  object.erase("taken_at");
  // nlohmann::json keeps its members sorted by name.
  const std::string digest = sha256_hex(payload_text(object));
  if (!taken.is_null()) object["taken_at"] = taken;
  return {payload_text(object), digest};
}

}  // namespace ferrowin::phone::relay

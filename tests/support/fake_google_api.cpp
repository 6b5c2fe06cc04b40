/*
 * Makes a fake API misbehave on request and builds the small pieces its answers are made of. A
 * request handler asks the switch first: it either fills the reply with the fault's answer or
 * leaves the reply alone so that normal handling goes on. The fault and the release flag sit
 * behind one mutex, and a condition variable lets a test thread change them while a request thread
 * waits. The free functions keep no state.
 */
#include "tests/support/fake_google_api.hpp"

#include "util/text.hpp"

namespace ferrowin::testing {

void FaultSwitch::set(FakeFault fault) {
  {
    std::lock_guard lock(mutex_);
    fault_ = fault;
  }
  changed_.notify_all();
}

void FaultSwitch::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool FaultSwitch::apply(FakeReply& reply) {
  std::unique_lock lock(mutex_);
  switch (fault_) {
    case FakeFault::none:
      return false;
    case FakeFault::server_error:
      reply = google_error(500, "Backend Error", "INTERNAL");
      return true;
    case FakeFault::malformed:
      reply = FakeReply{200, "{\"kind\": \"calendar#event\", \"id\": ", "application/json; charset=UTF-8"};
      return true;
    case FakeFault::huge: {
      std::string body = "{\"kind\":\"calendar#events\",\"padding\":\"";
      body.append(20u * 1024u * 1024u, 'x');
      body += "\"}";
      reply = FakeReply{200, std::move(body), "application/json; charset=UTF-8"};
      return true;
    }
    case FakeFault::silent:
      // The wait gives up the mutex while it sleeps, so set and release can get in. Once released,
      // a silent fault no longer waits and goes straight to the 503.
      changed_.wait_for(lock, std::chrono::minutes(10),
                        [this] { return released_ || fault_ != FakeFault::silent; });
      reply = google_error(503, "The service is currently unavailable.", "UNAVAILABLE");
      return true;
  }
  return false;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    out[util::percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : util::percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

FakeReply google_error(int code, const std::string& message, const std::string& status) {
  return FakeReply{code, FakeGoogle::error_body(code, message, status)};
}

FakeReply json_reply(const nlohmann::json& body, int status) {
  return FakeReply{status, body.dump()};
}

std::string unpadded_base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const unsigned char c : bytes) {
    value = (value << 8u) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += ALPHABET[(value >> bits) & 63u];
    }
  }
  // Left-over bits are filled with zeros on the right. The single byte 'M' (77) gives 77 >> 2 =
  // 19, 'T', then its last two bits shifted by four give 16, 'Q', so the result is "TQ".
  if (bits > 0) out += ALPHABET[(value << (6 - bits)) & 63u];
  return out;
}

}  // namespace ferrowin::testing

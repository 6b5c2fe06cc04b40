/*
 * Answers Gmail's message list, message read and attachment read for one account of the fake
 * Google, from mails a test hands over as raw RFC 5322 text or as ready-made answers. A raw mail
 * is parsed when it is added: its MIME tree becomes the JSON payload, and the decoded bytes of
 * named parts go into a separate store. The finished answer is kept as text, so a read only has to
 * look it up. Requests and test calls may come from different threads, so they meet in one shared
 * box behind a mutex. The test can also switch on refusals, hang-ups and listing errors, and read
 * back counts of the requests.
 */
#include "tests/support/fake_google_gmail.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <vector>

#include "util/text.hpp"

namespace ferrowin::testing {

namespace {

using nlohmann::json;

constexpr std::string_view PREFIX = "/gmail/v1/users/me/messages";

// ---- RFC 5322 and MIME, as far as a mail program writes them ---------------------------------------

std::string lower(std::string_view text) {
  return util::ascii_lower(text);
}

std::string trimmed(std::string_view text) {
  return std::string(util::trim(text));
}

// The name keeps the case it was written in, because it is repeated in the JSON answer; lookups
// fold case in header_of(). The value is trimmed.
struct Header {
  std::string name;
  std::string value;
};

struct Entity {
  std::vector<Header> headers;
  std::string body;
};

// Splits header lines from the body at the first empty line; folded lines are joined.
Entity split_entity(std::string_view text) {
  Entity out;
  std::size_t pos = 0;
  std::vector<std::string> lines;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line ends the headers. When it is the first line, the entity has no headers and the
    // rest is body, which is valid for a MIME part.
    if (line.empty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      // The leading blank of the folded line is kept, so it separates the joined words. A
      // blank-led first line has nothing to join and starts a line of its own.
      lines.back() += std::string(line);
    } else {
      lines.emplace_back(line);
    }
  }
  // Without an empty line the loop runs until pos is past the end, and the body stays empty. The
  // test also keeps substr() from throwing there.
  if (pos < text.size()) out.body = std::string(text.substr(pos));
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.headers.push_back({line.substr(0, colon), trimmed(std::string_view(line).substr(colon + 1))});
  }
  return out;
}

// The first header of that name wins, whatever its case. A missing header gives an empty string,
// so callers treat absent and empty alike.
std::string header_of(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (lower(h.name) == lower(name)) return h.value;
  }
  return {};
}

// A structured header's value and parameters: `text/plain; charset="utf-8"`.
struct Structured {
  // Lowercased so it can be compared directly. Parameter names are lowercased too, but parameter
  // values keep their case, since a multipart boundary is case-sensitive.
  std::string value;
  std::map<std::string, std::string> params;
};

Structured structured(std::string_view header) {
  Structured out;
  std::size_t pos = header.find(';');
  out.value = lower(trimmed(header.substr(0, pos)));
  while (pos != std::string_view::npos && pos < header.size()) {
    const std::size_t start = pos + 1;
    std::size_t end = start;
    bool quoted = false;
    // A semicolon inside quotes does not end the parameter: `attachment; filename="a;b.txt"` gives
    // the value attachment and one parameter, filename, holding a;b.txt.
    while (end < header.size() && (quoted || header[end] != ';')) {
      if (header[end] == '"') quoted = !quoted;
      ++end;
    }
    const std::string_view piece = header.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string value = trimmed(piece.substr(eq + 1));
      // The size check keeps a lone quote, which is both front and back, from being stripped as a
      // pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      out.params[lower(trimmed(piece.substr(0, eq)))] = value;
    }
    pos = end < header.size() ? end : std::string_view::npos;
  }
  return out;
}

// Returns -1 for anything but a hex digit, so the caller can check both characters before
// combining them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {  // a soft line break
      // Skips the line break after the equals sign: two characters for CR LF, one for a bare LF or
      // CR. The loop's own increment then passes the last of them.
      i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
      continue;
    }
    if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Two hex digits make one byte, so "=C3=A9" becomes the two bytes C3 A9. The charset is not
      // converted.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    // An equals sign that starts neither a line break nor two hex digits is kept as text, and the
    // characters after it are read normally.
    out += '=';
  }
  return out;
}

// Reads the standard and the URL-safe alphabet alike, so it serves both mail bodies and the data
// base64url() wrote. "TWE=" gives "Ma": three characters hold 18 bits, two bytes are taken out and
// the last two bits are dropped.
std::string decode_base64(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    // Line breaks and padding are skipped here, as is any other character outside the alphabet.
    if (v < 0) continue;
    // Old bits are shifted out at the top of the word, which does no harm: at most 12 bits are
    // waiting at a time, and the mask below picks out one byte.
    bits = (bits << 6u) | static_cast<unsigned>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFFu);
    }
  }
  return out;
}

// URL-safe Base64 with padding, as Gmail writes part data.
std::string base64url(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16u) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8u) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (unsigned shift : {18u, 12u, 6u, 0u}) out += ALPHABET[(v >> shift) & 63u];
  }
  // One byte left over gives two characters and two pads, so "M" becomes "TQ=="; two bytes left
  // over give three characters and one pad.
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16u;
    out += ALPHABET[(v >> 18u) & 63u];
    out += ALPHABET[(v >> 12u) & 63u];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v =
        (static_cast<unsigned char>(bytes[i]) << 16u) | (static_cast<unsigned char>(bytes[i + 1]) << 8u);
    for (unsigned shift : {18u, 12u, 6u}) out += ALPHABET[(v >> shift) & 63u];
    out += '=';
  }
  return out;
}

// The body parts of a multipart entity, between its boundary lines.
std::vector<std::string_view> body_parts(std::string_view body, const std::string& boundary) {
  // The parts are views into body, so the caller must keep that text alive while using them.
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + boundary;
  std::size_t pos = 0;
  // Start of the part being read. It is empty until the first boundary, which is why text before
  // that boundary is not returned.
  std::optional<std::size_t> open;
  while (pos <= body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(delimiter)) {
      if (open) {
        std::size_t stop = pos;
        // The line break before a boundary belongs to the boundary.
        if (stop > *open && body[stop - 1] == '\n') --stop;
        // With boundary b, "--b\r\nhi\r\n--b--" opens a part at 5 and meets the next boundary at
        // 9; stepping back over LF and CR leaves 5 to 7, "hi". The comparison with the start keeps
        // an empty part from ending before it begins.
        if (stop > *open && body[stop - 1] == '\r') --stop;
        parts.push_back(body.substr(*open, stop - *open));
      }
      if (line.substr(delimiter.size()).starts_with("--")) return parts;
      open = end + 1;
    }
    if (end == body.size()) break;
    pos = end + 1;
  }
  return parts;  // a multipart without its closing boundary keeps what was complete
}

// Holds a reference to the box's map, so parts found at any depth of the recursion land in the
// same store and draw on the same counter.
struct Attachments {
  std::map<std::string, std::string>& store;  // attachment id -> decoded bytes
  int next = 0;
};

// Builds the JSON of one MIME entity and calls itself for the children of a multipart. The
// outermost entity has an empty partId, its children are "0", "1" and so on, and the children of
// "1" are "1.0", "1.1".
json part_resource(std::string_view text, const std::string& part_id, Attachments& attachments) {
  const Entity entity = split_entity(text);
  const Structured type = structured(header_of(entity.headers, "content-type"));
  const std::string mime_type = type.value.empty() ? "text/plain" : type.value;
  json headers = json::array();
  for (const Header& h : entity.headers) headers.push_back({{"name", h.name}, {"value", h.value}});
  const Structured disposition = structured(header_of(entity.headers, "content-disposition"));
  std::string filename = disposition.params.contains("filename") ? disposition.params.at("filename") : "";
  // Some mails name an attachment only in Content-Type, so that name is used when
  // Content-Disposition gives none.
  if (filename.empty() && type.params.contains("name")) filename = type.params.at("name");
  json part = {{"partId", part_id}, {"mimeType", mime_type}, {"filename", filename}, {"headers", headers}};
  // A multipart type without a boundary cannot be split and is handled below as a single part.
  if (mime_type.starts_with("multipart/") && type.params.contains("boundary")) {
    json parts = json::array();
    int n = 0;
    for (std::string_view child : body_parts(entity.body, type.params.at("boundary"))) {
      parts.push_back(part_resource(
          child, part_id.empty() ? std::to_string(n) : part_id + "." + std::to_string(n), attachments));
      ++n;
    }
    part["body"] = {{"size", 0}};
    part["parts"] = std::move(parts);
    return part;
  }
  const std::string encoding = lower(trimmed(header_of(entity.headers, "content-transfer-encoding")));
  const std::string bytes = encoding == "base64"             ? decode_base64(entity.body)
                            : encoding == "quoted-printable" ? decode_quoted_printable(entity.body)
                                                             : entity.body;
  // The file name decides: the bytes of a named part go to the store and the answer carries only
  // an id to fetch them by, while an unnamed part carries its data inline. The size counts decoded
  // bytes in both cases.
  if (!filename.empty()) {
    const std::string id = "ANGjdJ" + std::to_string(1000 + attachments.next++) + "-att";
    attachments.store[id] = bytes;
    part["body"] = {{"attachmentId", id}, {"size", bytes.size()}};
  } else {
    part["body"] = {{"size", bytes.size()}, {"data", base64url(bytes)}};
  }
  return part;
}

std::string snippet_of(const json& payload) {
  // Gmail's snippet is the start of the text; the reader never uses it, so any text part will do.
  if (const auto data = payload.find("body"); data != payload.end() && data->contains("data")) {
    std::string text = decode_base64(data->at("data").get<std::string>());
    // The decoded bytes may be in another charset or be cut anywhere. They are made valid UTF-8
    // first because the JSON library throws when it has to write an invalid string.
    return std::string(util::utf8_prefix(util::to_valid_utf8(text), 120));
  }
  if (const auto parts = payload.find("parts"); parts != payload.end()) {
    // Depth first, the first child that yields text wins. Parts holding only an attachment id have
    // no data and yield nothing.
    for (const json& child : *parts) {
      std::string text = snippet_of(child);
      if (!text.empty()) return text;
    }
  }
  return {};
}

std::string error_json(int code, const std::string& message, const std::string& status) {
  return FakeGoogle::error_body(code, message, status);
}

// Returns nothing when the name is absent, but an empty string when it stands without a value. The
// first of several equal names wins.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (util::percent_decode(pair.substr(0, eq)) == name) {
      std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      // Plus signs must become spaces before the percent decoding, or an encoded plus would be
      // lost: "a%2Bb+c" gives "a+b c".
      std::replace(value.begin(), value.end(), '+', ' ');
      return util::percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

// State shared by the test's calls and the request handler. The mutex guards it, except for the
// atomic open flag and the account, which is set before the handler is registered. take() holds
// the lock while it calls list(), get() and attachment(), so these must not lock again.
struct FakeGmail::Box {
  struct Message {
    std::string id;
    std::string thread_id;
    std::int64_t received_ms = 0;
    std::string resource;  // the messages.get answer
  };

  std::string account;
  std::atomic<bool> open{true};
  mutable std::mutex mutex;
  std::vector<Message> messages;                   // in the order added
  std::map<std::string, std::string> attachments;  // id -> bytes
  std::set<std::string> refused;
  std::set<std::string> hung_up;
  bool refuse_attachments = false;
  // Zero means that listing works; any other value is the HTTP status to answer with.
  int listing_status = 0;
  std::uint64_t next_id = 0x18c2f0a100000000ULL;
  std::size_t lists = 0;
  std::size_t gets = 0;
  std::size_t attachment_gets = 0;
  std::string last_query;

  bool take(const FakeRequest& request, const std::string& who, FakeReply& reply);
  void list(const FakeRequest& request, FakeReply& reply);
  void get(const std::string& id, FakeReply& reply);
  void attachment(const std::string& id, FakeReply& reply);
};

bool FakeGmail::Box::take(const FakeRequest& request, const std::string& who, FakeReply& reply) {
  // Returning false means the request is not for this box, and the reply is left untouched.
  if (!open || who != account || request.method != "GET" || !request.path.starts_with(PREFIX)) return false;
  const std::string rest = request.path.substr(PREFIX.size());
  std::lock_guard lock(mutex);
  if (rest.empty()) {
    list(request, reply);
    return true;
  }
  if (rest[0] != '/') return false;
  const std::size_t slash = rest.find('/', 1);
  // The path is split before it is decoded, so an encoded slash inside an id is not taken for a
  // separator.
  const std::string id =
      util::percent_decode(rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
  if (slash == std::string::npos) {
    get(id, reply);
    return true;
  }
  const std::string tail = rest.substr(slash);
  if (!tail.starts_with("/attachments/")) return false;
  attachment(util::percent_decode(tail.substr(std::string_view("/attachments/").size())), reply);
  return true;
}

void FakeGmail::Box::list(const FakeRequest& request, FakeReply& reply) {
  // Counted, and the query noted, before any failure is answered, so a test sees refused listings
  // too.
  ++lists;
  last_query = query_value(request.target, "q").value_or("");
  if (listing_status != 0) {
    reply.status = listing_status;
    reply.body = error_json(listing_status, "Backend Error", "UNAVAILABLE");
    return;
  }
  std::int64_t since = 0;
  if (const std::size_t at = last_query.find("newer_than:"); at != std::string::npos) {
    // Of the search terms only this one is applied. atof() stops at the first character that is
    // not part of the number, so "newer_than:7d" gives 7, taken as days.
    const double days = std::atof(last_query.c_str() + at + 11);
    since = days_ago(days);
  }
  int page_size = 100;
  if (auto max = query_value(request.target, "maxResults"))
    page_size = std::clamp(std::atoi(max->c_str()), 1, 500);
  std::size_t offset = 0;
  if (auto token = query_value(request.target, "pageToken")) {
    // The token is a fixed prefix of four characters followed by the offset of the next message,
    // so at least five characters are needed.
    if (!token->starts_with("CkIK") || token->size() < 5) {
      reply.status = 400;
      reply.body = error_json(400, "Invalid pageToken", "INVALID_ARGUMENT");
      return;
    }
    offset = static_cast<std::size_t>(std::atoll(token->c_str() + 4));
  }
  std::vector<const Message*> matching;
  for (const Message& m : messages) {
    if (m.received_ms >= since) matching.push_back(&m);
  }
  // Newest first; messages with the same time stay in the order they were added, which keeps pages
  // repeatable. The pointers hold because the lock keeps the messages from changing.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Message* a, const Message* b) { return a->received_ms > b->received_ms; });
  json answer = json::object();
  json listed = json::array();
  for (std::size_t i = offset; i < matching.size() && listed.size() < static_cast<std::size_t>(page_size);
       ++i)
    listed.push_back({{"id", matching[i]->id}, {"threadId", matching[i]->thread_id}});
  // Must be computed before the list is moved into the answer. With five matches and maxResults=2
  // the pages start at 0, 2 and 4; the last finds next equal to 5 and gives no token.
  const std::size_t next = offset + listed.size();
  if (!listed.empty()) answer["messages"] = std::move(listed);
  if (next < matching.size()) answer["nextPageToken"] = "CkIK" + std::to_string(next);
  answer["resultSizeEstimate"] = matching.size();
  reply.body = answer.dump();
}

void FakeGmail::Box::get(const std::string& id, FakeReply& reply) {
  ++gets;
  // Checked before the lookup, so a refused id answers 403 even if no such message was added, and
  // a refusal wins over a hang-up.
  if (refused.contains(id)) {
    reply.status = 403;
    reply.body = error_json(403, "Permission denied for this message.", "PERMISSION_DENIED");
    return;
  }
  if (hung_up.contains(id)) {
    reply.hang_up = true;
    return;
  }
  for (const Message& m : messages) {
    if (m.id == id) {
      reply.body = m.resource;
      return;
    }
  }
  reply.status = 404;
  reply.body = error_json(404, "Requested entity was not found.", "NOT_FOUND");
}

void FakeGmail::Box::attachment(const std::string& id, FakeReply& reply) {
  ++attachment_gets;
  const auto found = attachments.find(id);
  if (refuse_attachments || found == attachments.end()) {
    reply.status = refuse_attachments ? 403 : 404;
    reply.body = refuse_attachments ? error_json(403, "Permission denied.", "PERMISSION_DENIED")
                                    : error_json(404, "Requested entity was not found.", "NOT_FOUND");
    return;
  }
  reply.body = json{{"size", found->second.size()}, {"data", base64url(found->second)}}.dump();
}

FakeGmail::FakeGmail(FakeGoogle& google, std::string account) : box_(std::make_shared<Box>()) {
  box_->account = std::move(account);
  // The handler holds only a weak reference, so it does not keep the box alive after this object
  // is gone; it then declines the request. During a request the locked pointer keeps the box in
  // place.
  std::weak_ptr<Box> weak = box_;
  google.add_api([weak](const FakeRequest& request, const std::string& who, FakeReply& reply) {
    const auto box = weak.lock();
    return box && box->take(request, who, reply);
  });
}

FakeGmail::~FakeGmail() {
  // A handler may already have locked its pointer to the box; the flag makes it decline if it has
  // not yet entered take().
  box_->open = false;
}

std::string FakeGmail::add(std::string_view rfc5322, std::int64_t received_ms, std::string thread_id) {
  std::lock_guard lock(box_->mutex);
  std::string id;
  {
    static constexpr char HEX[] = "0123456789abcdef";
    std::uint64_t n = box_->next_id++;
    // Writes the number from its highest hex digit down, with leading zeros, so ids have 16 digits
    // and count upwards: the first ends in 0 and the second in 1.
    for (int i = 15; i >= 0; --i) id += HEX[(n >> (i * 4)) & 15u];
  }
  Attachments attachments{box_->attachments};
  json payload = part_resource(rfc5322, "", attachments);
  json resource = {{"id", id},
                   {"threadId", thread_id.empty() ? id : thread_id},
                   {"labelIds", {"INBOX", "UNREAD", "IMPORTANT", "CATEGORY_PERSONAL"}},
                   {"snippet", snippet_of(payload)},
                   {"sizeEstimate", rfc5322.size() + 400},
                   {"historyId", std::to_string(4000000 + box_->messages.size())},
                   {"internalDate", std::to_string(received_ms)}};
  // Moved in only now because the snippet above still had to read it.
  resource["payload"] = std::move(payload);
  // The thread id is read back from the resource, where an empty one was replaced by the message's
  // own id. dump() throws on invalid UTF-8, so the mail's headers must be valid UTF-8; body bytes
  // are Base64 by now and may be anything.
  box_->messages.push_back({id, resource["threadId"].get<std::string>(), received_ms, resource.dump()});
  return id;
}

// The text is served exactly as given, without being parsed, so it may be malformed on purpose.
// The message is its own thread, and no attachment bytes are stored for it.
void FakeGmail::add_resource(const std::string& id, std::string resource_text, std::int64_t received_ms) {
  std::lock_guard lock(box_->mutex);
  box_->messages.push_back({id, id, received_ms, std::move(resource_text)});
}

void FakeGmail::refuse(const std::string& id) {
  std::lock_guard lock(box_->mutex);
  box_->refused.insert(id);
}

void FakeGmail::hang_up_on(const std::string& id) {
  std::lock_guard lock(box_->mutex);
  box_->hung_up.insert(id);
}

void FakeGmail::refuse_attachments(bool refuse) {
  std::lock_guard lock(box_->mutex);
  box_->refuse_attachments = refuse;
}

void FakeGmail::fail_listing(int status) {
  std::lock_guard lock(box_->mutex);
  box_->listing_status = status;
}

// This and the two counters below include requests that were answered with an error.
std::size_t FakeGmail::lists() const {
  std::lock_guard lock(box_->mutex);
  return box_->lists;
}
std::size_t FakeGmail::gets() const {
  std::lock_guard lock(box_->mutex);
  return box_->gets;
}
std::size_t FakeGmail::attachment_gets() const {
  std::lock_guard lock(box_->mutex);
  return box_->attachment_gets;
}
std::string FakeGmail::last_query() const {
  std::lock_guard lock(box_->mutex);
  return box_->last_query;
}

std::int64_t FakeGmail::days_ago(double days) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // There are 86,400,000 milliseconds in a day, and fractions count: 0.5 days goes back
  // 43,200,000.
  return now - static_cast<std::int64_t>(days * 86400000.0);
}

}  // namespace ferrowin::testing

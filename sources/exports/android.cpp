#include "sources/exports/android.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sources/exports/xml_tags.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

namespace {

constexpr std::string_view PLATFORM = "Android messages";
constexpr std::string_view SOURCE = "android";
// What the app writes for a number that is in no contact.
constexpr std::string_view UNKNOWN_NAME = "(unknown)";
// What it writes as the sender of a sent MMS when the phone did not record its own number.
constexpr std::string_view OWN_ADDRESS_TOKEN = "insert-address-token";
// Kept bytes of a body or text part: the cap and room to cut it on a whole character.
constexpr std::size_t TEXT_BYTES = core::MAX_BODY_BYTES + 4;
// Kept bytes of every other attribute read: a group's "~"-joined addresses and names fit.
constexpr std::size_t SHORT_BYTES = 4096;
// The most parties a message's thread is known by, and addresses an MMS lists; a broadcast to more
// says nothing more, and a hostile file costs no more than this.
constexpr std::size_t MAX_PARTIES = 64;
// The most names learnt for numbers from the backup's contact names.
constexpr std::size_t MAX_NAMES = 20000;
// The longest party key, shown name of a party and thread name kept: each message carries them, and a
// conversation's window holds hundreds of messages.
constexpr std::size_t MAX_KEY = 64;
constexpr std::size_t MAX_SHOWN = 128;
constexpr std::size_t MAX_THREAD_NAME = 1024;
constexpr std::int64_t MAX_MILLIS = 250000000000000;  // about the year 9900
// MMS address types: from, to, carbon copy.
constexpr int FROM = 137;
constexpr int TO = 151;
constexpr int CC = 130;

std::size_t keep(std::string_view element, std::string_view attribute) {
  if (element == "sms") {
    if (attribute == "body") return TEXT_BYTES;
    if (attribute == "address" || attribute == "date" || attribute == "type" || attribute == "contact_name")
      return SHORT_BYTES;
  } else if (element == "mms") {
    if (attribute == "address" || attribute == "date" || attribute == "msg_box" ||
        attribute == "contact_name")
      return SHORT_BYTES;
  } else if (element == "part") {
    if (attribute == "text") return TEXT_BYTES;
    if (attribute == "ct") return SHORT_BYTES;
  } else if (element == "addr") {
    if (attribute == "address" || attribute == "type") return SHORT_BYTES;
  }
  return 0;
}

std::optional<std::int64_t> whole_number(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view t = util::trim(*text);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::string_view text_of(const std::string* text) {
  return text != nullptr ? util::trim(*text) : std::string_view();
}

std::string shortened(std::string_view text, std::size_t most) {
  return std::string(util::utf8_prefix(text, most));
}

// A contact name the backup gives, or absent for none ("(Unknown)", "null" or empty).
std::optional<std::string> usable_name(std::string_view name) {
  name = util::trim(name);
  if (name.empty() || name == "null" || util::ascii_lower(name) == UNKNOWN_NAME) return std::nullopt;
  return shortened(name, MAX_SHOWN);
}

std::vector<std::string_view> split(std::string_view text, std::string_view by) {
  std::vector<std::string_view> out;
  while (out.size() < MAX_PARTIES) {
    const auto at = text.find(by);
    const std::string_view piece = util::trim(text.substr(0, at));
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + by.size());
  }
  return out;
}

std::uint64_t fnv64(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

bool is_xml(const fs::path& path) {
  return util::ascii_lower(path.extension().string()) == ".xml";
}

// One party of a thread: the key it is known by and how it is shown.
struct Party {
  std::string key;
  std::string shown;
};

// The ids of the messages given from earlier files of a folder, so a later backup of the same phone
// adds only what is new to it: eight bytes a message.
class Given {
 public:
  bool seen(const std::string& guid) {
    const std::uint64_t h = fnv64(guid);
    if (std::binary_search(earlier_.begin(), earlier_.end(), h)) return true;
    current_.push_back(h);
    return false;
  }
  void file_done() {
    earlier_.insert(earlier_.end(), current_.begin(), current_.end());
    current_.clear();
    std::sort(earlier_.begin(), earlier_.end());
    earlier_.erase(std::unique(earlier_.begin(), earlier_.end()), earlier_.end());
  }

 private:
  std::vector<std::uint64_t> earlier_;  // sorted
  std::vector<std::uint64_t> current_;
};

// What one MMS holds while its parts and addresses are read.
struct Mms {
  std::int64_t date = 0;
  std::int64_t box = 0;
  std::string address;
  std::string contact_name;
  std::string text;
  std::vector<std::pair<int, std::string>> addrs;  // type, address
};

// Reads the backups of one location, learning names and the phone's own numbers as it goes.
class Backups {
 public:
  Backups(const SignalSink& sink, Given* given) : sink_(sink), given_(given) {}

  // Reads one file; returns whether its first element was <smses>.
  bool read(const fs::path& path, bool stop_at_first = false) {
    XmlTags tags(open_file(path), keep);
    bool first = true;
    std::optional<Mms> mms;
    emitted_ = false;
    for (auto tag = tags.next(); tag.kind != XmlTags::Kind::End; tag = tags.next()) {
      if (first) {
        first = false;
        if (tag.kind != XmlTags::Kind::Open || tag.name != "smses") return false;
        continue;
      }
      if (tag.kind == XmlTags::Kind::Close) {
        if (tag.name == "mms" && mms) {
          finish(*mms);
          mms.reset();
        }
      } else if (tag.name == "sms") {
        sms(tags);
      } else if (tag.name == "mms") {
        mms = start(tags);
        if (tag.empty) {
          finish(*mms);
          mms.reset();
        }
      } else if (mms && tag.name == "part") {
        part(tags, *mms);
      } else if (mms && tag.name == "addr" && mms->addrs.size() < MAX_PARTIES) {
        if (auto type = whole_number(tags.attribute("type")))
          mms->addrs.emplace_back(static_cast<int>(*type), std::string(text_of(tags.attribute("address"))));
      }
      if (stop_at_first && emitted_) break;
    }
    if (given_) given_->file_done();
    return !first;
  }

  // Whether the last file read gave a message.
  bool emitted() const { return emitted_; }

 private:
  void sms(const XmlTags& tags) {
    const auto type = whole_number(tags.attribute("type"));
    const auto date = whole_number(tags.attribute("date"));
    if (!type || (*type != 1 && *type != 2) || !date) return;
    const std::string_view address = text_of(tags.attribute("address"));
    const std::string key = android_party(address);
    const auto name = usable_name(text_of(tags.attribute("contact_name")));
    if (name) learn(key, *name);
    const std::string shown = name ? *name : name_of(key, shortened(address, MAX_SHOWN));
    const bool outbound = *type == 2;
    emit(*date, outbound, text_of(tags.attribute("body")), key, shown,
         outbound ? std::nullopt : std::optional<std::string>(shown), false);
  }

  Mms start(const XmlTags& tags) {
    Mms m;
    m.date = whole_number(tags.attribute("date")).value_or(0);
    m.box = whole_number(tags.attribute("msg_box")).value_or(0);
    m.address = std::string(text_of(tags.attribute("address")));
    m.contact_name = std::string(text_of(tags.attribute("contact_name")));
    return m;
  }

  void part(const XmlTags& tags, Mms& m) {
    // "text/plain", perhaps with parameters ("text/plain; charset=utf-8"); the SMIL layout is not text.
    const std::string type = util::ascii_lower(text_of(tags.attribute("ct")));
    if (type != "text/plain" && !type.starts_with("text/plain;")) return;
    const std::string_view text = text_of(tags.attribute("text"));
    if (text.empty() || text == "null" || m.text.size() > core::MAX_BODY_BYTES) return;
    if (!m.text.empty()) m.text += '\n';
    m.text.append(text.substr(0, TEXT_BYTES - std::min(m.text.size(), TEXT_BYTES)));
  }

  void finish(const Mms& m) {
    if ((m.box != 1 && m.box != 2) || m.date == 0) return;
    const bool outbound = m.box == 2;
    std::optional<std::string> from;
    for (const auto& [type, address] : m.addrs) {
      if (type != FROM) continue;
      if (outbound) {
        own(android_party(address));
      } else {
        from = address;
      }
    }
    // The thread's parties: the addresses the message names for its thread, else those of its
    // senders and recipients that are not the phone's own.
    std::vector<std::string_view> listed = split(m.address, "~");
    if (!listed.empty()) {
      // A recipient of a received message that is none of the thread's parties is this phone.
      std::vector<std::string> keys;
      for (std::string_view a : listed) keys.push_back(android_party(a));
      for (const auto& [type, address] : m.addrs) {
        const std::string key = android_party(address);
        if (!outbound && (type == TO || type == CC) && std::find(keys.begin(), keys.end(), key) == keys.end())
          own(key);
      }
    } else {
      if (!outbound) {
        std::size_t recipients = 0;
        for (const auto& [type, address] : m.addrs) recipients += type == TO || type == CC ? 1 : 0;
        // A message to this phone alone names the phone's own number as its one recipient.
        for (const auto& [type, address] : m.addrs) {
          if (recipients == 1 && type == TO) own(android_party(address));
        }
      }
      for (const auto& [type, address] : m.addrs) {
        if ((type == FROM || type == TO || type == CC) && !is_own(android_party(address)))
          listed.push_back(address);
      }
    }
    std::vector<Party> parties;
    const std::vector<std::string_view> names = split(m.contact_name, ",");
    for (std::size_t i = 0; i < listed.size(); ++i) {
      Party p{android_party(listed[i]), shortened(listed[i], MAX_SHOWN)};
      if (p.key.empty() ||
          std::any_of(parties.begin(), parties.end(), [&](const Party& q) { return q.key == p.key; }))
        continue;
      // The names of a group come in the order of its addresses.
      if (names.size() == listed.size()) {
        if (auto name = usable_name(names[i])) learn(p.key, *name);
      }
      parties.push_back(std::move(p));
    }
    if (parties.size() == 1) {
      if (auto name = usable_name(m.contact_name)) learn(parties[0].key, *name);
    }
    for (Party& p : parties) p.shown = name_of(p.key, p.shown);
    std::vector<std::string> keys;
    for (const Party& p : parties) keys.push_back(p.key);
    std::sort(keys.begin(), keys.end());
    std::string thread;
    for (const std::string& k : keys) thread += (thread.empty() ? "" : ",") + k;
    std::string shown;
    std::size_t others = 0;
    for (const Party& p : parties) {
      if (is_own(p.key) && parties.size() > 1) continue;
      if (shown.size() + p.shown.size() <= MAX_THREAD_NAME) shown += (shown.empty() ? "" : ", ") + p.shown;
      ++others;
    }
    std::optional<std::string> sender;
    if (!outbound) {
      if (from && !from->empty()) {
        sender = name_of(android_party(*from), shortened(*from, MAX_SHOWN));
      } else if (others == 1) {
        sender = shown;
      }
    }
    emit(m.date, outbound, m.text, thread, shown, sender, others > 1);
  }

  void emit(std::int64_t date, bool outbound, std::string_view text, const std::string& thread,
            const std::string& thread_name, const std::optional<std::string>& sender, bool group) {
    if (date <= 0 || date > MAX_MILLIS) return;
    const std::string_view body = util::trim(util::utf8_prefix(text, core::MAX_BODY_BYTES));
    if (body.empty()) return;
    core::Signal s;
    s.source = std::string(SOURCE);
    s.guid = "an:" + thread + ":" + std::to_string(date) + ":" + std::to_string(core::body_hash(body));
    if (given_ && given_->seen(s.guid)) return;
    s.sent_at = util::Instant::from_unix_micros(date * 1000);
    s.direction = outbound ? core::Direction::Outbound : core::Direction::Inbound;
    s.body = std::string(body);
    if (!outbound && sender && !sender->empty()) s.sender = sender;
    s.thread_id = thread;
    if (!thread_name.empty()) s.thread_name = thread_name;
    s.is_group = group;
    emitted_ = true;
    sink_(std::move(s));
  }

  void learn(const std::string& key, const std::string& name) {
    if (key.empty()) return;
    if (auto it = names_.find(key); it != names_.end()) {
      it->second = name;
    } else if (names_.size() < MAX_NAMES) {
      names_.emplace(key, name);
    }
  }

  std::string name_of(const std::string& key, const std::string& otherwise) const {
    auto it = names_.find(key);
    return it != names_.end() ? it->second : otherwise;
  }

  void own(const std::string& key) {
    if (key.empty() || key == OWN_ADDRESS_TOKEN || is_own(key) || own_.size() >= MAX_PARTIES) return;
    own_.push_back(key);
  }
  bool is_own(const std::string& key) const {
    return key == OWN_ADDRESS_TOKEN || std::find(own_.begin(), own_.end(), key) != own_.end();
  }

  const SignalSink& sink_;
  Given* given_;
  std::unordered_map<std::string, std::string> names_;
  std::vector<std::string> own_;
  bool emitted_ = false;
};

bool names_backup(const fs::path& path) {
  return util::ascii_lower(path.filename().string()).starts_with("sms");
}

}  // namespace

std::string android_party(std::string_view address) {
  address = util::trim(address);
  const bool letters = std::any_of(address.begin(), address.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@' ||
           static_cast<unsigned char>(c) >= 0x80;
  });
  std::string digits;
  if (!letters) {
    for (char c : address) {
      if (c >= '0' && c <= '9') digits += c;
    }
  }
  if (digits.empty()) return shortened(util::ascii_lower(address), MAX_KEY);
  return digits.size() > 10 ? digits.substr(digits.size() - 10) : digits;
}

void read_android(const fs::path& location, const std::optional<std::string>&, const SignalSink& sink) {
  std::error_code ec;
  const auto status = fs::status(location, ec);
  if (!fs::exists(status)) return;
  if (fs::is_regular_file(status)) {
    try {
      Backups(sink, nullptr).read(location);
    } catch (const OpenError& e) {
      throw unreadable(PLATFORM, location, e.reason());
    }
    return;
  }
  if (!fs::is_directory(status)) return;
  const std::vector<fs::path> files = files_under(location, is_xml, PLATFORM);
  Given given;
  Backups backups(sink, files.size() > 1 ? &given : nullptr);
  for (const fs::path& path : files) {
    try {
      backups.read(path);
    } catch (const OpenError&) {
      // A file that vanished or cannot be opened costs only its own messages.
    }
  }
}

namespace {

// Whether the file ends with the backup's closing tag, read from its last bytes alone. A file that
// cannot be read here is the reader's to report, so it counts as whole.
bool ends_whole(const fs::path& path) {
  const util::OpenedForReading opened = util::open_regular_for_reading(path);
  struct stat st {};
  if (!opened.fd.valid() || ::fstat(opened.fd.get(), &st) != 0) return true;
  constexpr off_t TAIL = 256;
  char tail[TAIL];
  const off_t from = st.st_size > TAIL ? st.st_size - TAIL : 0;
  const ssize_t n = ::pread(opened.fd.get(), tail, sizeof tail, from);
  if (n < 0) return true;
  return util::trim(std::string_view(tail, static_cast<std::size_t>(n))).ends_with("</smses>");
}

}  // namespace

ChatFiles survey_android(const fs::path& location) {
  ChatFiles out;
  auto look = [&](const fs::path& path, const std::string& shown) {
    const SignalSink ignore = [](core::Signal&&) {};
    Backups backups(ignore, nullptr);
    const bool backup = backups.read(path, true);
    if (!backup && !names_backup(path)) return;
    ++out.files;
    if (!backups.emitted()) out.without_messages.push_back(shown);
    if (backup && !ends_whole(path)) out.cut_short.push_back(shown);
  };
  std::error_code ec;
  const auto status = fs::status(location, ec);
  try {
    if (fs::is_regular_file(status)) {
      look(location, location.filename().string());
      return out;
    }
    if (!fs::is_directory(status)) return out;
    for (const fs::path& path : files_under(location, is_xml, PLATFORM)) {
      try {
        look(path, path.lexically_relative(location).string());
      } catch (const OpenError&) {
      }
    }
  } catch (const std::exception&) {
    // A place that cannot be read is the reader's to report.
  }
  return out;
}

}  // namespace ferrowin::sources::exports

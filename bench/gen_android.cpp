// ferrowin-gen-android: writes an Android messages backup of about the requested size, the way the
// app "SMS Backup & Restore" writes it: texts with a few contacts both ways, entities and emoji written
// as character references, and now and then an MMS, some to a group, some with a photo attached.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/generators/options.hpp"
#include "bench/generators/phrases.hpp"
#include "util/time.hpp"

namespace {

constexpr const char* USAGE =
    "usage: ferrowin-gen-android --out FILE [--mb 200] [--seed 1] [--contacts 12] [--dated-share 0.1]\n"
    "                            [--start 2025-03-15] [--mms-share 0.1] [--photo-share 0.2]\n"
    "Writes FILE, an SMS Backup & Restore backup of about --mb megabytes (2^20 bytes): texts with\n"
    "--contacts people, and MMS (a --mms-share of the messages), a --photo-share of them carrying a\n"
    "photo of about 100 KB. The same options give the same file.\n";

// The usage text repeats these defaults by hand, so the two must change together. Only out has no
// usable default, and parse insists on it.
struct Options {
  double mb = 200;
  unsigned long seed = 1;
  long contacts = 12;
  double dated_share = 0.1;
  double mms_share = 0.1;
  double photo_share = 0.2;
  std::string out;
  std::string start = "2025-03-15";
};

bool parse(int argc, char** argv, Options& o, std::string& why) {
  using namespace ferrowin::bench;
  why = read_options(argc, argv,
                     {{"--mb", number_into(o.mb)},
                      {"--seed", number_into(o.seed)},
                      {"--contacts", number_into(o.contacts)},
                      {"--dated-share", number_into(o.dated_share)},
                      {"--mms-share", number_into(o.mms_share)},
                      {"--photo-share", number_into(o.photo_share)},
                      {"--out", text_into(o.out)},
                      {"--start", text_into(o.start)}});
  if (why.empty() && o.out.empty()) why = "--out is required";
  // A group message needs a second person besides the first, and with one contact there would be
  // none to draw. Each check runs only while why is empty, so the first problem found is the one
  // reported.
  if (why.empty() && (o.contacts < 2 || o.mb <= 0)) why = "--contacts must be at least 2 and --mb above 0";
  return why.empty();
}

// Text as the app escapes it into an attribute; a few emoji go in as the halves of a surrogate pair,
// as the app writes characters beyond the first plane.
std::string escaped(std::string_view text, ferrowin::bench::Dice& dice) {
  // Works byte by byte, which is sound for UTF-8: the bytes of a longer character are all above
  // the ASCII range, so they match no case and are copied unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // An XML parser turns a bare line break inside an attribute into a space; written as a
      // reference, it survives.
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c;
    }
  }
  // The halves are 0xD83D and 0xDE00, which join to 0x10000 + 0xF400 + 0x200 = U+1F600. A reader
  // of the file has to join them itself.
  if (dice.chance(0.1)) out += " &#55357;&#56832;";
  return out;
}

struct Contact {
  std::string number;
  std::string name;
};

// The first 19 characters of an ISO time are the date and the time to the second, as in
// 2025-03-15T09:00:00, without fraction or offset.
std::string readable(const ferrowin::util::Instant& at) {
  return at.iso().substr(0, 19);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ferrowin;
  Options o;
  std::string why;
  if (!parse(argc, argv, o, why)) {
    std::cerr << "ferrowin-gen-android: " << why << "\n" << USAGE;
    return 2;
  }
  // Checked before the file is opened, because opening it for writing empties whatever was there.
  auto start = util::parse_iso(o.start);
  if (!start) {
    std::cerr << "ferrowin-gen-android: --start: not an ISO 8601 date: " << o.start << "\n";
    return 2;
  }
  const std::filesystem::path file = o.out;
  std::error_code ec;
  // The error code is not looked at: if the directory could not be made, fopen below fails and
  // reports it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "ferrowin-gen-android: cannot write " << file.string() << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }

  // All random choices come from this one generator in a fixed order. Adding, dropping or moving a
  // draw changes everything after it, and so the file that a given seed yields.
  bench::Dice dice(o.seed);
  std::vector<Contact> contacts;
  for (long i = 0; i < o.contacts; ++i) {
    char number[32];
    // The step of 37 keeps the numbers distinct: the first contact is +15550100000, the second
    // +15550100037.
    std::snprintf(number, sizeof number, "+1555%07ld", 100000 + i * 37);
    contacts.push_back({number, dice.chance(0.15) ? "(Unknown)" : bench::person_name(dice)});
  }
  const std::string photo(100 * 1024, 'Q');  // base64 text of a photo; its bytes do not matter here
  const auto target = static_cast<std::uint64_t>(o.mb * 1048576.0);
  util::Instant at = *start + std::chrono::hours(9);
  // The header goes out before any message is made, so its count stays at 0 whatever the number
  // that follows.
  std::string buffer =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
      "<!--File Created By SMS Backup & Restore v10.20.002 on 15/03/2025 09:00:00-->\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"sms.xsl\"?>\n"
      "<smses count=\"0\" backup_set=\"bench\" backup_date=\"0\" type=\"full\">\n";
  std::uint64_t written = 0;
  std::uint64_t messages = 0;
  const std::string closing = "</smses>\n";
  // written plus the buffer is the size so far, and the closing tag is counted in advance. The
  // size is tested before each message, so the last one may carry the file past the target by up
  // to its own length, over 100 KB if it holds a photo.
  while (written + buffer.size() + closing.size() < target) {
    // One gap in ten is a pause of one to seven hours; the others run from 5 seconds to about ten
    // minutes. No gap is zero, so the dates always rise.
    const auto gap = dice.chance(0.1) ? 3600 + dice.below(6 * 3600) : 5 + dice.below(600);
    at = at + std::chrono::seconds(static_cast<std::int64_t>(gap));
    const std::string millis = std::to_string(at.unix_micros() / 1000);
    const Contact& who = contacts[dice.below(contacts.size())];
    const bool sent = dice.chance(0.45);
    std::string text = bench::everyday_text(dice, o.dated_share);
    if (dice.chance(0.05)) text += "\n" + bench::phrase(dice, bench::PhraseKind::Reply);
    if (!dice.chance(o.mms_share)) {
      buffer +=
          "  <sms protocol=\"0\" address=\"" + who.number + "\" date=\"" + millis + "\" type=\"" +
          (sent ? "2" : "1") + "\" subject=\"null\" body=\"" + escaped(text, dice) +
          "\" toa=\"null\" sc_toa=\"null\" service_center=\"null\" read=\"1\" status=\"-1\" locked=\"0\" "
          "date_sent=\"" +
          millis + "\" sub_id=\"1\" readable_date=\"" + readable(at) + "\" contact_name=\"" + who.name +
          "\" />\n";
    } else {
      const bool group = dice.chance(0.5);
      // Steps 1 to size - 1 places on from who, wrapping round, so it never lands on who itself.
      // With 12 contacts, who at index 10 and a draw of 4, it gives (4 + 1 + 10) % 12 = 3. who
      // must stay a reference into contacts, since its index comes from its address.
      const Contact& other =
          contacts[(dice.below(contacts.size() - 1) + 1 + (&who - contacts.data())) % contacts.size()];
      const std::string address = group ? who.number + "~" + other.number : who.number;
      const std::string names = group ? who.name + ", " + other.name : who.name;
      buffer +=
          "  <mms date=\"" + millis +
          "\" rr=\"129\" sub=\"null\" ct_t=\"application/vnd.wap.multipart.related\" "
          "read_status=\"null\" seen=\"1\" msg_box=\"" +
          (sent ? "2" : "1") + "\" address=\"" + address +
          "\" m_id=\"null\" sub_cs=\"null\" text_only=\"1\" date_sent=\"0\" read=\"1\" m_type=\"132\" "
          "readable_date=\"" +
          readable(at) + "\" contact_name=\"" + names +
          "\">\n    <parts>\n"
          "      <part seq=\"-1\" ct=\"application/smil\" name=\"null\" chset=\"null\" cd=\"null\" "
          "fn=\"null\" "
          "cid=\"&lt;smil&gt;\" cl=\"smil.xml\" ctt_s=\"null\" ctt_t=\"null\" text=\"&lt;smil&gt;&lt;body&gt;"
          "&lt;par dur=&quot;5000ms&quot;&gt;&lt;text src=&quot;text_0.txt&quot; /&gt;&lt;/par&gt;"
          "&lt;/body&gt;&lt;/smil&gt;\" />\n";
      if (dice.chance(o.photo_share)) {
        buffer +=
            "      <part seq=\"0\" ct=\"image/jpeg\" name=\"IMG.jpg\" chset=\"null\" cl=\"IMG.jpg\" "
            "text=\"null\" data=\"" +
            photo + "\" />\n";
      }
      buffer +=
          "      <part seq=\"0\" ct=\"text/plain\" name=\"null\" chset=\"106\" cl=\"text_0.txt\" text=\"" +
          escaped(text, dice) + "\" />\n    </parts>\n    <addrs>\n";
      const std::string own = "+15550109999";
      // Type 137 marks the sender and type 151 each recipient. The phone's own number takes one
      // side or the other by direction, and no contact number can equal it, as 9999 is not a
      // multiple of 37.
      const std::string from = sent ? own : who.number;
      buffer += "      <addr address=\"" + from + "\" type=\"137\" charset=\"106\" />\n";
      // In a group the other contact is a recipient in both directions, so a received group
      // message lists the phone and that contact.
      for (const std::string& to : group ? std::vector<std::string>{sent ? who.number : own, other.number}
                                         : std::vector<std::string>{sent ? who.number : own})
        buffer += "      <addr address=\"" + to + "\" type=\"151\" charset=\"106\" />\n";
      buffer += "    </addrs>\n  </mms>\n";
    }
    ++messages;
    // Writing in pieces of a little over 64 KB keeps memory small however large the file is to be.
    if (buffer.size() > (1U << 16)) {
      written += std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  buffer += closing;
  written += std::fwrite(buffer.data(), 1, buffer.size(), out);
  // Closing flushes what stdio still holds, so a full disk may show only here.
  if (std::fclose(out) != 0) {
    std::cerr << "ferrowin-gen-android: cannot write " << file.string() << "\n";
    return 1;
  }
  std::cout << file.string() << ": " << messages << " messages, " << written << " bytes\n";
  return 0;
}

// ferrowin-gen-whatsapp: writes a WhatsApp chat export (`_chat.txt`) of about the requested size, the
// way the phone apps write it: the encryption notice first, then everyday messages between a few
// people, some spread over several lines, some of them notices and omitted media.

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

// Simulates a chat between "Me" and invented people and writes it as an export until a byte target
// is reached. parse checks the options and main opens the file; the loop then moves a clock
// forward, picks a sender and joins stamp, name and message_text into one entry. One Dice feeds
// names, gaps, senders and texts, so an extra draw anywhere shifts what comes after it. Entries
// collect in a buffer that is emptied to the file in chunks, and written plus buffered bytes
// decide when to stop.
constexpr const char* USAGE =
    "usage: ferrowin-gen-whatsapp --out DIR [--mb 20] [--seed 1] [--people 2] [--style ios|android]\n"
    "                             [--dated-share 0.1] [--start 2025-03-15]\n"
    "Writes DIR/_chat.txt, a WhatsApp chat export of about --mb megabytes (2^20 bytes) between --people\n"
    "people, one of them \"Me\". iOS style brackets day-first stamps with seconds and AM/PM; Android style\n"
    "writes 24-hour stamps after the date and a dash. The same options give the same file.\n";

const std::string NNBSP = "\xE2\x80\xAF";  // iOS puts it before AM and PM
const std::string LRM = "\xE2\x80\x8E";    // and this before its notices

constexpr std::string_view NOTICES[] = {"image omitted", "sticker omitted", "video omitted", "audio omitted",
                                        "This message was deleted"};

struct Options {
  double mb = 20;
  unsigned long seed = 1;
  long people = 2;
  double dated_share = 0.1;
  std::string style = "ios";
  std::string out;
  std::string start = "2025-03-15";
};

bool parse(int argc, char** argv, Options& o, std::string& why) {
  using namespace ferrowin::bench;
  why = read_options(argc, argv,
                     {{"--mb", number_into(o.mb)},
                      {"--seed", number_into(o.seed)},
                      {"--people", number_into(o.people)},
                      {"--dated-share", number_into(o.dated_share)},
                      {"--style", text_into(o.style)},
                      {"--out", text_into(o.out)},
                      {"--start", text_into(o.start)}});
  // Each check runs only while why is still empty, so the first problem found is the one reported.
  if (why.empty() && o.out.empty()) why = "--out is required";
  if (why.empty() && (o.style != "ios" && o.style != "android")) why = "--style must be ios or android";
  // main takes the sender of the opening notice from people[1], so a list holding only "Me" would
  // be read past its end.
  if (why.empty() && (o.people < 2 || o.mb <= 0)) why = "--people must be at least 2 and --mb above 0";
  return why.empty();
}

// The stamp of a message line in the chosen style.
std::string stamp(const ferrowin::util::Instant& at, bool ios) {
  const auto wall = at.local();
  // Rounding down to midnight, then subtracting, leaves the time of day. floor keeps that
  // remainder from going negative for dates before 1970, where truncation would round towards
  // 1970.
  const auto day = std::chrono::floor<date::days>(wall);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss tod{std::chrono::floor<std::chrono::seconds>(wall - day)};
  const int hour = static_cast<int>(tod.hours().count());
  const int minute = static_cast<int>(tod.minutes().count());
  char buf[64];
  if (ios) {
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM; the AM or PM below is chosen from
    // the 24-hour value.
    const int twelve = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(buf, sizeof buf, "[%02u/%02u/%04d, %d:%02d:%02d", static_cast<unsigned>(ymd.day()),
                  static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), twelve, minute,
                  static_cast<int>(tod.seconds().count()));
    return std::string(buf) + NNBSP + (hour < 12 ? "AM] " : "PM] ");
  }
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d, %02d:%02d - ", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), hour, minute);
  return buf;
}

// One message: usually an everyday text, now and then a second line or a notice.
std::string message_text(ferrowin::bench::Dice& dice, const Options& o, bool ios) {
  // A notice returns at once, so it never gets a second line and uses no draws for an everyday
  // text. The LRM mark goes in front in iOS style only.
  if (dice.chance(0.03)) return (ios ? LRM : std::string()) + std::string(dice.pick(NOTICES));
  std::string text = ferrowin::bench::everyday_text(dice, o.dated_share);
  // This is a real line break, so the second line stands in the file without a stamp or sender of
  // its own.
  if (dice.chance(0.05)) text += "\n" + ferrowin::bench::phrase(dice, ferrowin::bench::PhraseKind::Reply);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ferrowin;
  Options o;
  std::string why;
  if (!parse(argc, argv, o, why)) {
    std::cerr << "ferrowin-gen-whatsapp: " << why << "\n" << USAGE;
    return 2;
  }
  auto start = util::parse_iso(o.start);
  if (!start) {
    std::cerr << "ferrowin-gen-whatsapp: --start: not an ISO 8601 date: " << o.start << "\n";
    return 2;
  }
  const std::filesystem::path file = std::filesystem::path(o.out) / "_chat.txt";
  std::error_code ec;
  // With an error code this call does not throw when the directory cannot be made; the fopen below
  // then fails and reports it. A directory that already exists is no error.
  std::filesystem::create_directories(o.out, ec);
  // "wb" empties an existing file and leaves line breaks as they are, which keeps the byte count
  // exact.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "ferrowin-gen-whatsapp: cannot write " << file.string() << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }

  bench::Dice dice(o.seed);
  const bool ios = o.style == "ios";
  std::vector<std::string> people{"Me"};
  while (static_cast<long>(people.size()) < o.people) people.push_back(bench::person_name(dice));
  // The default 20 gives 20971520 bytes, and a fraction works too: 0.5 gives 524288.
  const auto target = static_cast<std::uint64_t>(o.mb * 1048576.0);
  util::Instant at = *start + std::chrono::hours(9);
  // The notice is buffered before the loop, so it counts towards the target but not towards
  // messages, and it is written even when the target is tiny.
  std::string buffer = stamp(at, ios) + people[1] + ": " + (ios ? LRM : std::string()) +
                       "Messages and calls are end-to-end encrypted. No one outside of this chat, not even "
                       "WhatsApp, can read or listen to them.\n";
  std::uint64_t written = 0;
  std::uint64_t messages = 0;
  // The size is tested before each message and not after it, so the last message brings the file
  // to the target or a little past it.
  while (written + buffer.size() < target) {
    // Replies come within minutes; now and then the chat falls quiet for hours.
    const auto gap = dice.chance(0.1) ? 3600 + dice.below(6 * 3600) : 5 + dice.below(600);
    // Both kinds of gap add a positive base, so time moves forward with each message. Android
    // stamps carry no seconds, so neighbours can still show the same minute.
    at = at + std::chrono::seconds(static_cast<std::int64_t>(gap));
    buffer += stamp(at, ios) + people[dice.below(people.size())] + ": " + message_text(dice, o, ios) + "\n";
    ++messages;
    if (buffer.size() > (1U << 16)) {
      // With an item size of 1, fwrite returns a number of bytes, which is what written has to
      // hold for the loop test.
      written += std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  written += std::fwrite(buffer.data(), 1, buffer.size(), out);
  // fclose pushes out what the C library still buffers, so a full disk may show up only here; the
  // summary is printed after it for that reason.
  if (std::fclose(out) != 0) {
    std::cerr << "ferrowin-gen-whatsapp: cannot write " << file.string() << "\n";
    return 1;
  }
  std::cout << file.string() << ": " << messages << " messages, " << written << " bytes\n";
  return 0;
}

// bench_gmail_pass: what `ferrowin scan` costs over a Gmail mailbox, measured on the real program against
// the fake Gmail on loopback with a real Secret Service holding the account's grant.
//
//   bench_gmail_pass FERROWIN_BIN [NEW_MESSAGES] [LISTED_MESSAGES]
//
// First a pass over NEW_MESSAGES (default 400) new messages, then the mailbox grows to LISTED_MESSAGES
// (default 2000), passes run until one fetches nothing, and one more pass over the unchanged mailbox is
// measured. Each measured pass prints the fake's request counts, the wall time and the program's peak
// resident memory (from /usr/bin/time -v).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "accounts/account_index.hpp"
#include "accounts/google_auth.hpp"
#include "platform/secret_store.hpp"
#include "sources/gmail/listing.hpp"
#include "tests/support/fake_google.hpp"
#include "tests/support/fake_google_gmail.hpp"
#include "tests/support/secret_service.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using ferrowin::testing::FakeGmail;
using ferrowin::testing::FakeGoogle;

namespace {

// The same pair is registered with the fake Google and written to the config below; the two must
// agree for the stored grant to work.
constexpr const char* CLIENT = "bench-client.apps.googleusercontent.com";
constexpr const char* SECRET = "GOCSPX-bench";

// A mail of the kind an inbox holds: most from people (a few kilobytes with an HTML alternative and
// quoted history), some newsletters and no-reply notices, a few invitations.
std::string inbox_mail(int n) {
  const std::string id = std::to_string(n);
  std::string quoted;
  for (int i = 0; i < 40; ++i)
    quoted += "> Earlier line " + std::to_string(i) + " of the thread, kept by the mail program.\r\n";
  const std::string ask = "Hi Ana,\r\n\r\nCould you send the figures for item " + id +
                          " by Friday at 3pm? We need them before the "
                          "review.\r\n\r\nThanks,\r\nSam\r\n\r\nOn Mon, Sam wrote:\r\n" +
                          quoted;
  std::string head =
      "To: person@example.com\r\nSubject: Figures for item " + id + "\r\nMIME-Version: 1.0\r\n";
  switch (n % 10) {
    case 7:
      head = "From: Shop <no-reply@shop.example>\r\n" + head;
      break;
    case 8:
      head = "From: News <news@list.example>\r\nList-Unsubscribe: <mailto:u@list.example>\r\n" + head;
      break;
    default:
      head = "From: Sam Lee <sam" + std::to_string(n % 13) + "@example.com>\r\n" + head;
  }
  std::string body = "--alt\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<div>" + ask +
                     "</div>\r\n"
                     "--alt\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
                     ask + "\r\n";
  if (n % 10 == 9) {
    body +=
        "--alt\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\nBEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
        "DTSTART:20260115T150000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
  return head + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" + body + "--alt--\r\n";
}

// The counts cover one pass only. The wall time and peak memory stay as the text that time
// printed, or "?" when its report lacks the line.
struct Measured {
  std::size_t lists = 0;
  std::size_t gets = 0;
  std::size_t attachments = 0;
  std::string wall;
  std::string peak_kb;
  std::string summary;
};

std::string field(const std::string& report, const std::string& name) {
  const auto at = report.find(name);
  if (at == std::string::npos) return "?";
  // The search for the colon starts behind the name, because the name of the elapsed time contains
  // colons itself. From "(h:mm:ss or m:ss): 0:01.23" this takes everything up to the line's end,
  // and the leading blank is then cut off.
  const auto start = report.find(':', at + name.size()) + 1;
  std::string value = report.substr(start, report.find('\n', start) - start);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

Measured pass(const std::string& bin, const fs::path& config, const std::vector<std::string>& env,
              FakeGmail& box) {
  Measured m{box.lists(), box.gets(), box.attachment_gets(), "", "", ""};
  const auto r = ferrowin::util::run_process(
      {"/usr/bin/time", "-v", bin, "--config", config.string(), "scan"}, std::chrono::minutes(10), {}, env);
  if (!r.ok()) {
    std::cerr << "ferrowin scan failed (" << r.exit_code << "):\n" << r.out << r.err;
    std::exit(1);
  }
  m.lists = box.lists() - m.lists;
  m.gets = box.gets() - m.gets;
  m.attachments = box.attachment_gets() - m.attachments;
  m.wall = field(r.err, "Elapsed (wall clock) time (h:mm:ss or m:ss)");
  m.peak_kb = field(r.err, "Maximum resident set size (kbytes)");
  m.summary = r.out.substr(0, r.out.find('\n'));
  return m;
}

void print(const std::string& what, const Measured& m) {
  std::cout << what << ": " << m.lists << " list requests, " << m.gets << " message fetches, "
            << m.attachments << " attachment fetches; wall " << m.wall << "; peak RSS " << m.peak_kb
            << " KB; \"" << m.summary << "\"\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_gmail_pass FERROWIN_BIN [NEW_MESSAGES] [LISTED_MESSAGES]\n";
    return 2;
  }
  if (!fs::exists("/usr/bin/time")) {
    std::cerr << "/usr/bin/time is needed (apt-get install time)\n";
    return 2;
  }
  const std::string bin = argv[1];
  const int fresh = argc > 2 ? std::stoi(argv[2]) : 400;
  const int listed = argc > 3 ? std::stoi(argv[3]) : 2000;
  char pattern[] = "/tmp/ferrowin-gmail-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  int status = 0;
  {
    ferrowin::testing::SecretService keyring(dir / "keyring");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address().c_str(), 1);
    FakeGoogle google;
    google.add_client(CLIENT, SECRET);
    FakeGmail box(google);
    const std::vector<std::string> scopes(ferrowin::accounts::MAIL_SCOPES.begin(),
                                          ferrowin::accounts::MAIL_SCOPES.end());
    const std::string refresh = google.grant(CLIENT, std::string(FakeGoogle::DEFAULT_ACCOUNT), scopes);
    auto store = ferrowin::platform::secret_service_store();
    ferrowin::accounts::Accounts(dir / "accounts.json", *store)
        .remember("google", FakeGoogle::DEFAULT_ACCOUNT, refresh, scopes);
    const fs::path config = dir / "config.toml";
    std::ofstream(config) << "[source]\ndb_path = \"" << (dir / "none.db").string() << "\"\nstate_path = \""
                          << (dir / "state.db").string() << "\"\nqueue_path = \""
                          << (dir / "review.db").string() << "\"\nlearn_path = \""
                          << (dir / "learned.db").string() << "\"\naccounts_path = \""
                          << (dir / "accounts.json").string()
                          << "\"\n\n[scope]\nread_imessage = false\n\n[connect]\n"
                          << "google_client_id = \"" << CLIENT << "\"\ngoogle_client_secret = \"" << SECRET
                          << "\"\n\n[decide]\non_device_model = false\n";
    const std::vector<std::string> env{"HOME=" + dir.string(), "TZ=UTC",
                                       "PATH=/usr/bin:/bin",   "XDG_DATA_HOME=" + (dir / "xdg").string(),
                                       "FERROWIN_NO_MODEL=1",  "FERROWIN_GOOGLE_BASE=" + google.base(),
                                       keyring.env()};

    for (int i = 0; i < fresh; ++i) box.add(inbox_mail(i), FakeGmail::days_ago(0.01 + i * 0.001));
    print("first pass over " + std::to_string(fresh) + " new messages", pass(bin, config, env, box));

    for (int i = fresh; i < listed; ++i) box.add(inbox_mail(i), FakeGmail::days_ago(0.5 + i * 0.001));
    int catching_up = 0;
    while (pass(bin, config, env, box).gets > 0) ++catching_up;
    std::cout << "(" << catching_up << " passes of at most " << ferrowin::sources::gmail::FETCH_LIMIT
              << " fetches took in the other " << listed - fresh
              << " messages, and one more found nothing new)\n";
    const Measured unchanged = pass(bin, config, env, box);
    print("pass over an unchanged mailbox of " + std::to_string(listed) + " listed messages", unchanged);
    if (unchanged.gets != 0) status = 1;
  }
  fs::remove_all(dir);
  return status;
}

// ferrowin-demo-data: writes the demo's data folder (a Messages database, WhatsApp exports, a Contacts
// database and the settings that point the app at them), anchored on the current moment so that
// what the messages ask for is still ahead.

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/generators/options.hpp"
#include "tools/demo/script.hpp"
#include "tools/demo/writers.hpp"
#include "util/files.hpp"
#include "util/time.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "usage: ferrowin-demo-data --out DIR [--now ISO]\n"
    "Writes Ferrowin's demo data into DIR: chat.db (a Messages database), whatsapp/ (two WhatsApp chat\n"
    "exports), contacts/ (a Contacts database for names; point FERROWIN_CONTACTS_DIR at it) and config.toml\n"
    "(settings that keep every store the app writes inside DIR). Messages span the twelve days before --now\n"
    "(default: the current time; local times follow TZ). DIR must be new, empty, or a folder this program\n"
    "made before, in which case only its demo files and the app's stores in it are replaced.\n";

// Left in a folder this program made, so that a later run knows it may replace the demo files there.
constexpr const char* MARKER = ".ferrowin-demo";

// What a run writes, and the stores the app then keeps beside them: replaced on a later run.
constexpr std::string_view OWNED[] = {"chat.db",  "chat.db-wal", "chat.db-shm",  "whatsapp",
                                      "contacts", "config.toml", "accounts.json"};
constexpr std::string_view STORES[] = {"state.db", "review.db", "learned.db"};
constexpr std::string_view STORE_SIDECARS[] = {"", "-wal", "-shm", "-journal"};

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Counts {
  int messages = 0;
  int whatsapp = 0;
  int contacts = 0;
};

// Whether `dir` holds an earlier run's output. Throws Refusal for a file, or for a folder with other
// contents, which might be anything of the user's.
bool check_target(const fs::path& dir) {
  std::error_code ec;
  const auto status = fs::status(dir, ec);
  if (!fs::exists(status)) return false;
  if (!fs::is_directory(status)) throw Refusal(dir.string() + " exists and is not a folder");
  if (fs::exists(dir / MARKER, ec)) return true;
  if (!fs::is_empty(dir, ec) || ec) {
    throw Refusal(dir.string() +
                  " is not empty and was not made by ferrowin-demo-data; name a new or empty folder");
  }
  return false;
}

Counts generate(const fs::path& staging, const fs::path& dir, const ferrowin::util::Instant& now) {
  using namespace ferrowin;
  const demo::Script& script = demo::script();
  const auto messages = demo::render(script, now, util::Zone::machine());
  Counts counts;
  counts.messages = demo::write_chat_db(staging / "chat.db", script, messages);
  counts.whatsapp = demo::write_whatsapp(staging / "whatsapp", script, messages);
  // One account's database, in the layout Contacts keeps per account.
  counts.contacts = demo::write_contacts(
      staging / "contacts" / "Sources" / "5E1F0C2A-7B3D-4C8E-9A61-2D4B8F0E7C13" / "AddressBook-v22.abcddb",
      script);
  util::write_file_atomic(staging / "config.toml", demo::config_text(dir, script.my_name));
  return counts;
}

// Removes what an earlier run left (its files and the app's stores), nothing else.
void clear_earlier_run(const fs::path& dir) {
  for (auto name : OWNED) fs::remove_all(dir / name);
  for (auto store : STORES) {
    for (auto sidecar : STORE_SIDECARS) fs::remove(dir / (std::string(store) + std::string(sidecar)));
  }
}

// Builds everything in a private folder inside `dir` first, so a failure part-way leaves `dir` as it
// was, and only then swaps the finished files in.
Counts write_demo(const fs::path& dir, const ferrowin::util::Instant& now) {
  using namespace ferrowin;
  const bool earlier = check_target(dir);
  util::create_private_folders(dir);
  const fs::path staging = dir / (".staging-" + std::to_string(::getpid()));
  util::remove_tree_quietly(staging);
  util::create_private_folders(staging);
  Counts counts;
  try {
    counts = generate(staging, dir, now);
    if (earlier) clear_earlier_run(dir);
    for (const auto& entry : fs::directory_iterator(staging))
      fs::rename(entry.path(), dir / entry.path().filename());
    util::write_file_atomic(dir / MARKER,
                            "Made by ferrowin-demo-data, which may replace the demo files here.\n");
  } catch (...) {
    util::remove_tree_quietly(staging);
    throw;
  }
  util::remove_tree_quietly(staging);
  return counts;
}

int fail(std::string_view why, int code) {
  std::cerr << "ferrowin-demo-data: " << why << "\n";
  if (code == 2) std::cerr << USAGE;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ferrowin;
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << USAGE;
    return 0;
  }
  std::string out;
  std::string now_text;
  std::string why = bench::read_options(
      argc, argv, {{"--out", bench::text_into(out)}, {"--now", bench::text_into(now_text)}});
  if (why.empty() && out.empty()) why = "--out is required";
  if (!why.empty()) return fail(why, 2);
  util::Instant now = util::now_utc();
  if (!now_text.empty()) {
    auto parsed = util::parse_iso(now_text);
    if (!parsed) return fail("--now: not an ISO 8601 time: " + now_text, 2);
    now = *parsed;
  }
  fs::path dir = fs::absolute(out).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  try {
    const Counts c = write_demo(dir, now);
    std::cout << "Wrote demo data to " << dir.string() << ": " << c.messages << " messages in Messages, "
              << c.whatsapp << " in WhatsApp exports, " << c.contacts << " contacts, and config.toml\n";
  } catch (const Refusal& refusal) {
    return fail(refusal.what(), 2);
  } catch (const std::exception& error) {
    return fail(error.what(), 1);
  }
  return 0;
}

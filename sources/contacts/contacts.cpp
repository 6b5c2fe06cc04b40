#include "sources/contacts/contacts.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/files.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace ferrowin::sources::contacts {

namespace {

constexpr std::string_view DATABASE_NAME = "AddressBook-v22.abcddb";
constexpr std::string_view FOLDER_PREFIX = "ferrowin-ab-";
constexpr std::size_t KEY_DIGITS = 10;

// Phone rows come first so that, for a key both kinds could produce, the phone number's owner wins.
constexpr std::string_view PHONE_QUERY =
    "SELECT r.ZFIRSTNAME, r.ZLASTNAME, r.ZORGANIZATION, p.ZFULLNUMBER "
    "FROM ZABCDRECORD r JOIN ZABCDPHONENUMBER p ON p.ZOWNER = r.Z_PK";
constexpr std::string_view ADDRESS_QUERY =
    "SELECT r.ZFIRSTNAME, r.ZLASTNAME, r.ZORGANIZATION, e.ZADDRESS "
    "FROM ZABCDRECORD r JOIN ZABCDEMAILADDRESS e ON e.ZOWNER = r.Z_PK";

struct Entry {
  std::string key;
  std::string name;
};

// Removes the private copy on every path out, including failures part-way through a read.
class TempFolder {
 public:
  TempFolder() : path_((remove_orphaned_copies(), util::make_owned_temp_dir(FOLDER_PREFIX))) {}
  ~TempFolder() { util::remove_tree_quietly(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A whitespace-only organisation is treated as none, so it can never claim a key ahead of a real name.
std::optional<std::string> display_name(std::string_view first, std::string_view last, std::string_view org) {
  std::string joined;
  for (std::string_view part : {first, last}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  std::string_view name = util::trim(joined);
  if (name.empty()) name = util::trim(org);
  if (name.empty()) return std::nullopt;
  // Names end up in JSON answers, which need well-formed text whatever the database held.
  return util::to_valid_utf8(name);
}

void read_rows(util::Db& db, std::string_view sql, std::vector<Entry>& out) {
  util::Statement stmt = db.prepare(sql);
  while (stmt.step()) {
    auto name = display_name(stmt.text_view(0), stmt.text_view(1), stmt.text_view(2));
    if (!name) continue;
    auto key = handle_key(stmt.text_view(3));
    if (!key) continue;
    out.push_back(Entry{std::move(*key), std::move(*name)});
  }
}

// All entries of one database, or absent when any step fails; rows are only merged once the whole
// database has been read, so a file that breaks part-way contributes nothing rather than a fragment.
std::optional<std::vector<Entry>> read_database(const fs::path& database) {
  try {
    TempFolder folder;
    fs::path copy = folder.path() / DATABASE_NAME;
    std::error_code ec;
    if (!fs::copy_file(database, copy, ec) || ec) return std::nullopt;
    std::vector<Entry> entries;
    {
      util::Db db = util::Db::open(copy.string(), util::Db::Mode::ReadOnly);
      read_rows(db, PHONE_QUERY, entries);
      read_rows(db, ADDRESS_QUERY, entries);
    }  // closed before the folder goes
    return entries;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One index per folder for the life of the process; a process reads one folder, so this never grows.
const Index& process_index(const fs::path& folder) {
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<const Index>> built;
  std::lock_guard lock(mutex);
  auto& index = built[folder];
  if (!index) index = std::make_unique<const Index>(Index::build(databases(folder)));
  return *index;
}

}  // namespace

std::optional<std::string> handle_key(std::string_view handle) {
  if (handle.empty()) return std::nullopt;
  if (handle.find('@') != std::string_view::npos) return util::ascii_lower(util::trim(handle));
  std::string digits;
  for (char c : handle) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.empty()) return std::nullopt;
  if (digits.size() > KEY_DIGITS) digits.erase(0, digits.size() - KEY_DIGITS);
  return digits;
}

std::vector<fs::path> databases(const fs::path& root) {
  std::vector<fs::path> found;
  try {
    std::error_code ec;
    std::vector<std::string> per_source;
    for (fs::directory_iterator it(root / "Sources", ec), end; !ec && it != end; it.increment(ec)) {
      fs::path candidate = it->path() / DATABASE_NAME;
      if (fs::is_regular_file(candidate, ec)) per_source.push_back(candidate.string());
      ec.clear();
    }
    // Sorted as text, so the order does not depend on how the folder listing comes back.
    std::sort(per_source.begin(), per_source.end());
    found.assign(per_source.begin(), per_source.end());
    fs::path single = root / DATABASE_NAME;
    if (fs::is_regular_file(single, ec)) found.push_back(single);
  } catch (const std::exception&) {
    // Whatever was found before the failure is still worth reading.
  }
  return found;
}

fs::path default_root() {
  return util::home_dir() / "Library" / "Application Support" / "AddressBook";
}

fs::path root(const std::optional<fs::path>& chosen) {
  // Lets a copy of the Contacts folder (or demo data) be read without placing it in the home folder.
  if (chosen && !chosen->empty()) return *chosen;
  return default_root();
}

Index Index::build(const std::vector<fs::path>& databases) {
  Index index;
  for (const auto& database : databases) {
    auto entries = read_database(database);
    if (!entries) continue;
    try {
      for (auto& entry : *entries) index.names_.try_emplace(std::move(entry.key), std::move(entry.name));
    } catch (const std::exception&) {
      // Out of memory while merging: keep what the index already holds.
    }
  }
  return index;
}

std::optional<std::string> Index::lookup(std::string_view handle) const {
  try {
    auto key = handle_key(handle);
    if (!key) return std::nullopt;
    auto it = names_.find(*key);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> lookup(std::string_view handle, const fs::path& folder) {
  try {
    // A handle without a key never needs the index, so it must not trigger reading the databases.
    if (!handle_key(handle)) return std::nullopt;
    return process_index(folder).lookup(handle);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::function<std::optional<std::string>(std::string_view)> lookup_for(
    const std::optional<fs::path>& chosen) {
  return [folder = root(chosen)](std::string_view handle) { return lookup(handle, folder); };
}

std::size_t remove_orphaned_copies() noexcept {
  return util::remove_orphaned_temp_dirs(FOLDER_PREFIX);
}

}  // namespace ferrowin::sources::contacts

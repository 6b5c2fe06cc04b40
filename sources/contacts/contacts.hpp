#pragma once

// Names for handles, from copies of the Contacts databases a user brought over from a Mac.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferrowin::sources::contacts {

// The key a handle is indexed under: an address trimmed and lower-cased; otherwise its digits, the
// last ten when there are more. Absent for empty text or text with neither "@" nor a digit.
std::optional<std::string> handle_key(std::string_view handle);

// The Contacts databases in reading order: each Sources/*/AddressBook-v22.abcddb under `root`
// sorted by path, then `root`/AddressBook-v22.abcddb. Missing files are left out. Never fails.
std::vector<std::filesystem::path> databases(const std::filesystem::path& root);

// The default Contacts folder: ~/Library/Application Support/AddressBook.
std::filesystem::path default_root();

// The Contacts folder this process reads: the folder named by the environment variable
// FERROWIN_CONTACTS_DIR when it is set and not empty (same layout as the default folder), else
// default_root(). Read on every call; never fails.
std::filesystem::path root();

// A read-only map from handle key to name. The first name read for a key wins.
class Index {
 public:
  // Copies each database to a private temporary folder, reads it and removes the copy; a database
  // that cannot be copied or read is skipped. Never fails.
  static Index build(const std::vector<std::filesystem::path>& databases);

  // The name for the handle, or absent. Never fails.
  std::optional<std::string> lookup(std::string_view handle) const;
  std::size_t size() const { return names_.size(); }

 private:
  std::unordered_map<std::string, std::string> names_;
};

// The process-wide lookup over the databases under root(); the index is built on first use,
// once, safely from any thread. Never fails.
std::optional<std::string> lookup(std::string_view handle);

}  // namespace ferrowin::sources::contacts

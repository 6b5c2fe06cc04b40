#pragma once

// Names for handles, from copies of the Contacts databases a user brought over from a Mac.

#include <filesystem>
#include <functional>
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

// The Contacts folder to read: `chosen` when given and not empty (same layout as the default folder),
// else default_root(). Never fails.
std::filesystem::path root(const std::optional<std::filesystem::path>& chosen);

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

// The process-wide lookup over the databases under `folder`; each folder's index is built on its
// first keyed lookup, once, safely from any thread. Never fails.
std::optional<std::string> lookup(std::string_view handle, const std::filesystem::path& folder);

// The process-wide lookup over root(chosen), as a function to hand to whoever phrases names.
std::function<std::optional<std::string>(std::string_view)> lookup_for(
    const std::optional<std::filesystem::path>& chosen);

// Removes the private copies of Contacts databases left by runs that ended without cleaning up; a live
// run's copies are never touched. Returns how many were removed. Never throws.
std::size_t remove_orphaned_copies() noexcept;

}  // namespace ferrowin::sources::contacts

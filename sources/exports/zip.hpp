#pragma once

// Reading files straight out of a zip archive (an export as the phone hands it over), without
// unpacking anything to disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sources/exports/common.hpp"

namespace ferrowin::sources::exports {

// The most bytes one entry may hold once uncompressed. A chat of many years is a few hundred MB;
// anything larger is refused rather than read (a small archive can claim or unpack to far more).
inline constexpr std::uint64_t MAX_ZIP_ENTRY_BYTES = std::uint64_t{1} << 30;  // 1 GiB

// One regular file inside an archive.
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;  // the path inside the archive, "/"-separated
  std::uint64_t size = 0;
};

// An open archive. Only entries that are safe to read are listed: plain files (no folders), not
// encrypted, with a relative name that has no ".." part, no "\" and no NUL, and no larger than
// MAX_ZIP_ENTRY_BYTES.
class ZipArchive {
 public:
  // Throws OpenError naming the file and the reason when it cannot be opened or is not a zip archive.
  explicit ZipArchive(const fs::path& path);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The entry's uncompressed bytes, read as they are inflated. Reading fails (ByteSource::failed)
  // when the entry is damaged or gives more than MAX_ZIP_ENTRY_BYTES. The archive must outlive it.
  std::unique_ptr<ByteSource> open(const ZipEntry& entry);

 private:
  struct Handle;
  std::unique_ptr<Handle> zip_;
  std::vector<ZipEntry> entries_;
};

// Whether a name inside an archive may be read: relative, without "..", "\" or NUL, not a folder.
bool safe_zip_name(std::string_view name);

}  // namespace ferrowin::sources::exports

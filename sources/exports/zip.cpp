#include "sources/exports/zip.hpp"

#include <zip.h>

#include <cerrno>

#include "util/files.hpp"

namespace ferrowin::sources::exports {

// Closes the archive even when the ZipArchive constructor throws; after a failed zip_open the
// pointer is null and nothing is closed.
struct ZipArchive::Handle {
  zip_t* zip = nullptr;
  ~Handle() {
    if (zip) zip_discard(zip);  // opened read-only: nothing to write back
  }
};

namespace {

class EntrySource : public ByteSource {
 public:
  explicit EntrySource(zip_file_t* file) : file_(file), failed_(file == nullptr) {}
  ~EntrySource() override {
    if (file_) zip_fclose(file_);
  }
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;

  // Returns 0 both at the end of the entry and on failure, so a caller must ask failed() to tell
  // them apart. A failure is permanent.
  std::size_t read(char* into, std::size_t size) override {
    if (failed_ || !file_) return 0;
    const zip_int64_t n = zip_fread(file_, into, size);
    if (n < 0) {
      failed_ = true;
      return 0;
    }
    total_ += static_cast<std::uint64_t>(n);
    // The stated size was checked when the entry was listed; an entry that inflates past it is
    // damaged or hostile, and nothing of what it gives beyond the cap is read.
    if (total_ > MAX_ZIP_ENTRY_BYTES) {
      // Exactly 1 GiB still passes; one byte more fails the source and the whole current chunk is
      // withheld.
      failed_ = true;
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  bool failed() const override { return failed_; }

 private:
  zip_file_t* file_;
  bool failed_;
  std::uint64_t total_ = 0;
};

}  // namespace

bool safe_zip_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    // The last part has no slash after it, so npos is clamped to the name's length. "a/../b" is
    // refused at its second part, while "..a" passes because only a whole part counts.
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

ZipArchive::ZipArchive(const fs::path& path) : zip_(std::make_unique<Handle>()) {
  // Checked first, so a FIFO or device named like an archive is refused instead of waited on.
  if (const auto opened = util::open_regular_for_reading(path); !opened.fd.valid()) {
    if (opened.error == util::NOT_A_REGULAR_FILE) throw OpenError(path, "not a regular file");
    throw OpenError(path, opened.error);
  }
  int error = 0;
  zip_->zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip_->zip) {
    zip_error_t why;
    // For system errors libzip takes the code from the current errno, so this must come before any
    // call that could change it.
    zip_error_init_with_code(&why, error);
    const bool system = zip_error_system_type(&why) == ZIP_ET_SYS && zip_error_code_system(&why) != 0;
    const int code = zip_error_code_system(&why);
    // Copied into a string because zip_error_fini frees the text.
    const std::string reason = zip_error_strerror(&why);
    zip_error_fini(&why);
    if (system) throw OpenError(path, code);
    throw OpenError(path, reason);
  }
  const zip_int64_t count = zip_get_num_entries(zip_->zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // A field means something only when its valid bit is set; without a stated size the cap could
    // not be checked.
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) continue;
    const std::string_view name(st.name);
    if (!safe_zip_name(name) || st.size > MAX_ZIP_ENTRY_BYTES) continue;
    // Keeps the archive's own index, not the list position: if entry 1 of 0 to 2 is skipped, the
    // list holds 0 and 2.
    entries_.push_back(ZipEntry{static_cast<std::uint64_t>(i), std::string(name), st.size});
  }
}

// Defined here because unique_ptr needs the complete Handle to delete it.
ZipArchive::~ZipArchive() = default;

std::unique_ptr<ByteSource> ZipArchive::open(const ZipEntry& entry) {
  // A null result from libzip does not throw; it gives a source that has failed from the start.
  return std::make_unique<EntrySource>(zip_fopen_index(zip_->zip, entry.index, 0));
}

}  // namespace ferrowin::sources::exports

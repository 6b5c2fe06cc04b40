/*
 * Finds export files, opens them and cuts their bytes into lines, with the error types for what
 * goes wrong. A LineReader pulls blocks of bytes from a ByteSource through fill(), and next()
 * gathers each line from one or more blocks. A failed open throws, but a failed read only sets a
 * flag that passes from the source to the reader, so a caller tells a broken file from a finished
 * one by asking failed() once next() comes back absent.
 */
#include "sources/exports/common.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/app_folder.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::exports {

OpenError::OpenError(const fs::path& path, int error)
    : util::FileError("cannot read " + path.string() + ": " + std::strerror(error)),
      reason_(std::strerror(error)) {}

// The base class is built first, so `reason` is still whole when the message copies it and is
// moved from only afterwards.
OpenError::OpenError(const fs::path& path, std::string reason)
    : util::FileError("cannot read " + path.string() + ": " + reason), reason_(std::move(reason)) {}

std::vector<core::Signal> read_all(Reader reader, const fs::path& location,
                                   const std::optional<std::string>& user_name) {
  std::vector<core::Signal> out;
  reader(location, user_name, [&out](core::Signal&& s) { out.push_back(std::move(s)); });
  return out;
}

// The view points into the caller's string, which has to outlive it.
std::optional<std::string_view> given_name(const std::optional<std::string>& user_name) {
  if (!user_name || user_name->empty()) return std::nullopt;
  return std::string_view(*user_name);
}

ExportError unreadable(std::string_view platform, const fs::path& location, std::string_view reason) {
  return ExportError("Cannot read the " + std::string(platform) + " export at " +
                     platform::shorten_home(location) + ": " + std::string(reason) + ".");
}

std::vector<fs::path> files_under(const fs::path& folder, const std::function<bool(const fs::path&)>& wanted,
                                  std::string_view platform) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw unreadable(platform, folder, ec.message());
  std::vector<fs::path> found;
  // A listing that breaks off part-way ends the walk without throwing; the paths found until then
  // are still sorted and returned.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // is_regular_file follows links, and keeps a pipe or device named like an export from blocking a read.
    if (it->is_regular_file(type_ec) && wanted(it->path())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 16;

class FileSource : public ByteSource {
 public:
  explicit FileSource(const fs::path& path) {
    util::OpenedForReading opened = util::open_regular_for_reading(path);
    if (!opened.fd.valid()) {
      if (opened.error == util::NOT_A_REGULAR_FILE) throw OpenError(path, "not a regular file");
      throw OpenError(path, opened.error);
    }
    file_.reset(::fdopen(opened.fd.get(), "rb"));
    if (!file_) throw OpenError(path, errno);
    // Released only after fdopen has succeeded, because a failed fdopen does not take over the
    // descriptor.
    opened.fd.release();  // the stream owns it now
  }
  std::size_t read(char* into, std::size_t size) override {
    const std::size_t n = std::fread(into, 1, size, file_.get());
    // Bytes that arrive before an error are still handed over; only a read that yields nothing
    // marks the failure.
    if (n == 0 && std::ferror(file_.get()) != 0) failed_ = true;
    return n;
  }
  bool failed() const override { return failed_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> open_file(const fs::path& path) {
  return std::make_unique<FileSource>(path);
}

LineReader::LineReader(const fs::path& path, std::size_t max_line) : LineReader(open_file(path), max_line) {}

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::size_t max_line)
    : source_(std::move(source)), max_line_(max_line), buffer_(BUFFER_SIZE) {}

// Overwrites the whole buffer, so next() calls it only when pos_ has reached end_. Once the end or
// a failure is seen, the source is not read again.
bool LineReader::fill() {
  if (eof_ || failed_) return false;
  end_ = source_->read(buffer_.data(), buffer_.size());
  pos_ = 0;
  if (end_ == 0) {
    if (source_->failed()) {
      failed_ = true;
    } else {
      eof_ = true;
    }
    return false;
  }
  return true;
}

std::optional<std::string_view> LineReader::next() {
  line_.clear();
  bool any = false;
  bool cut = false;  // the line has passed max_line_: the rest of it is read and dropped
  auto done = [&]() {
    // With a limit of 4, "abcdef" is held as "abcde" and cut to "abcd", while "abcé" (5 bytes)
    // becomes "abc".
    if (cut) line_.resize(util::utf8_prefix(line_, max_line_).size());
    return std::string_view(line_);
  };
  while (true) {
    if (pos_ == end_ && !fill()) {
      // A failure drops the partial line, whereas a last line without an ending is returned at the
      // end of input.
      if (failed_) return std::nullopt;
      return any ? std::optional<std::string_view>(done()) : std::nullopt;
    }
    // The flag outlives a refill, so "\r\n" split between two blocks is one ending, and "a\r\n"
    // gives no empty second line.
    if (skip_lf_) {
      skip_lf_ = false;
      if (buffer_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* start = buffer_.data() + pos_;
    const char* stop = buffer_.data() + end_;
    const char* hit = std::find_if(start, stop, [](char c) { return c == '\n' || c == '\r'; });
    // One byte past the limit is kept so that the cut can tell a whole last character from a torn one.
    const std::size_t room = line_.size() <= max_line_ ? max_line_ + 1 - line_.size() : 0;
    const auto piece = static_cast<std::size_t>(hit - start);
    line_.append(start, std::min(piece, room));
    if (piece > room) cut = true;
    if (line_.size() > max_line_) cut = true;
    any = true;
    pos_ = static_cast<std::size_t>(hit - buffer_.data());
    if (hit != stop) {
      skip_lf_ = *hit == '\r';
      ++pos_;
      return done();
    }
  }
}

}  // namespace ferrowin::sources::exports

#pragma once

// What the chat-export readers share: how they hand over messages, how a whole export fails, how they
// find their files and how they read a file line by line.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/signal.hpp"
#include "util/files.hpp"

namespace ferrowin::sources::exports {

namespace fs = std::filesystem;

using core::SignalSink;

// The form every export reader has: the configured location (a file or a folder), the user's own name
// as the export spells it (absent or empty: every message is inbound) and where the messages go.
using Reader = void (*)(const fs::path& location, const std::optional<std::string>& user_name,
                        const SignalSink& sink);

// What a look at an export finds before it is read: how many chat files it holds, which of them
// give no message, and which end part-way (their messages before the break are read).
struct ChatFiles {
  std::size_t files = 0;
  std::vector<std::string> without_messages;  // by name, in reading order
  std::vector<std::string> cut_short;         // by name, in reading order
};

// A look at an export's location that finds its chat files and those that give no message.
using FileSurvey = ChatFiles (*)(const fs::path& location);

// An export that cannot be read at all (its location exists but cannot be opened or listed). The
// message names the platform and the place, for the user.
class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened; reason() is the system's own words for why ("Permission denied").
class OpenError : public util::FileError {
 public:
  OpenError(const fs::path& path, int error);
  OpenError(const fs::path& path, std::string reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Runs a reader and keeps every message it gives, in order. Throws what the reader throws.
std::vector<core::Signal> read_all(Reader reader, const fs::path& location,
                                   const std::optional<std::string>& user_name);

// The user name when one is given, with empty text counting as none.
std::optional<std::string_view> given_name(const std::optional<std::string>& user_name);

// Regular files at any depth under `folder` whose file name passes `wanted`, sorted by path; folders
// that cannot be entered are passed over. Throws ExportError (naming `platform`) when `folder` itself
// cannot be listed.
std::vector<fs::path> files_under(const fs::path& folder, const std::function<bool(const fs::path&)>& wanted,
                                  std::string_view platform);

// The ExportError for an export location that exists but cannot be read; `reason` says why.
ExportError unreadable(std::string_view platform, const fs::path& location, std::string_view reason);

// Bytes read front to back: a file, or an entry of a zip archive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `into`; 0 at the end or on failure (see failed()).
  virtual std::size_t read(char* into, std::size_t size) = 0;
  // Whether reading stopped on an error rather than at the end.
  virtual bool failed() const = 0;
};

// Opens the file for reading; throws OpenError naming the file and the reason when it cannot be opened.
std::unique_ptr<ByteSource> open_file(const fs::path& path);

// Reads text one line at a time, a buffer at a time, so that input of any size costs at most one
// line of memory, and a line at most `max_line` bytes: the rest of a longer line is passed over
// (the kept part ends on a whole UTF-8 character). Lines end at "\n", "\r\n" or a lone "\r"; the
// ending is not part of the line.
class LineReader {
 public:
  // The longest line kept unless told otherwise.
  static constexpr std::size_t DEFAULT_MAX_LINE = std::size_t{1} << 16;

  // Opens the file; throws OpenError naming the file and the reason when it cannot be opened.
  explicit LineReader(const fs::path& path, std::size_t max_line = DEFAULT_MAX_LINE);
  explicit LineReader(std::unique_ptr<ByteSource> source, std::size_t max_line = DEFAULT_MAX_LINE);
  // The next line, or absent at the end of the input or when reading fails (see failed()). The view
  // stays valid until the next call.
  std::optional<std::string_view> next();
  // Whether reading stopped on an error rather than at the end of the input.
  bool failed() const { return failed_; }

 private:
  bool fill();

  std::unique_ptr<ByteSource> source_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool skip_lf_ = false;  // the previous line ended in "\r": a "\n" right after belongs to it
  std::string line_;
};

}  // namespace ferrowin::sources::exports

#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/clock.hpp"
#include "util/sqlite.hpp"

namespace ferrowin::stores {

// The watermark and seen ledger in state.db: what collection has already consumed per source, and
// the scope fingerprint those records were made under. One connection, for one unit of work.
// Database errors reach the caller as util::SqliteError.
class Store {
 public:
  // Most guids looked up by one query of `unseen`.
  static constexpr std::size_t UNSEEN_CHUNK = 500;

  // Opens the file, creating its folder and tables when missing; throws util::SqliteError naming
  // the file when it is not a usable database (the file is left as it was).
  explicit Store(const std::filesystem::path& path, util::Clock clock = util::now_utc);
  static Store open(const std::filesystem::path& path, util::Clock clock = util::now_utc) {
    return Store(path, std::move(clock));
  }

  // The highest row id consumed for a source, or 0 when none is stored.
  std::int64_t watermark(std::string_view source);
  // Raises the source's watermark to `rowid_high` (never lowers it) and stamps the time either way.
  void set_watermark(std::string_view source, std::int64_t rowid_high);
  // The distinct guids of the list that the ledger does not hold for this source; no query for an
  // empty list.
  std::set<std::string> unseen(std::string_view source, std::span<const std::string> guids);
  // Records the guids as seen for this source, all with one time stamp; guids already held are kept
  // as they were.
  void mark_seen(std::string_view source, std::span<const std::string> guids);
  // The stored scope fingerprint, or empty text when none is stored.
  std::string scope();
  // Adopts a scope fingerprint; when it differs from a stored one (or none was stored but a watermark
  // exists) every watermark and seen row of every source is deleted and true is returned.
  bool rescope(std::string_view fingerprint);

 private:
  std::string stamp() const;
  void query_unseen_chunk(std::string_view source, std::span<const std::string> chunk,
                          std::set<std::string>& found);

  util::Db db_;
  util::Clock clock_;
};

}  // namespace ferrowin::stores

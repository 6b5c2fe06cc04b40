#pragma once

// A whole synthetic Messages database: people with phone numbers and addresses, direct and named group
// conversations, and exchanges of everyday messages spread over the last days.

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "util/time.hpp"

namespace ferrowin::bench {

struct GeneratorOptions {
  std::filesystem::path out;
  int messages = 300;
  int conversations = 12;
  double group_share = 0.1;         // share of conversations that are group chats
  double typedstream_share = 0.33;  // share of messages whose text is only in the rich-text blob
  double dated_share = 0.2;         // share of messages that name a day or a time (about)
  int days = 30;                    // messages are spread over this many days ending at `now`
  std::uint64_t seed = 1;
  util::Instant now;
};

struct GeneratorSummary {
  int messages = 0;  // rows of `message`, reactions included
  int conversations = 0;
  int groups = 0;
  int tapbacks = 0;
  int in_two_chats = 0;
  int attachment_only = 0;
  int typedstream_only = 0;
  int in_wal_only = 0;  // rows committed to the "-wal" file and not checkpointed
};

// A bad option (no path, a file already there, a count below 1, a share outside 0..1).
class GeneratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the database at `options.out` (which must not exist yet); the same options, seed and `now`
// give the same file contents. Throws GeneratorError for bad options and util::SqliteError when
// writing fails.
GeneratorSummary generate_chatdb(const GeneratorOptions& options);

}  // namespace ferrowin::bench

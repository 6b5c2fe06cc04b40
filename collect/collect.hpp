#pragma once

// A collection pass: read every configured source, keep what lies in scope, pick the messages that
// ask something, read their dates and conversations, and hand them to triage, which writes the kept
// ones into the review queue. The seen ledger and the watermark make every pass safe to repeat, and
// they are written only after the queue, so a pass cut short anywhere is simply done again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/connect.hpp"
#include "core/config.hpp"
#include "core/scan.hpp"
#include "core/signal.hpp"
#include "core/source_table.hpp"
#include "platform/secret_store.hpp"
#include "sources/exports/common.hpp"

namespace ferrowin::collect {

// The source key of the Messages pass.
inline constexpr std::string_view SOURCE = "imessage";
// The model budget of the pass run at startup, in seconds.
inline constexpr double STARTUP_MODEL_BUDGET = 6.0;

// A stream of messages: calls the sink once per Signal, in order. It may throw to say the source
// as a whole could not be read.
using core::SignalSink;
using SignalStream = std::function<void(const SignalSink&)>;

// How a look at an export speaks of its files: what it calls one and what one is ("No chat file at
// <place> — an export is …"), and why a file gives no message, of one file and of several.
struct SurveyWords {
  std::string_view file;     // "chat file"
  std::string_view file_is;  // "an export is a .txt or .zip file with \"chat\" in its name."
  std::string_view why_one;  // "no line in it begins with …"
  std::string_view why_many;
};

// An export source: its key, its reader, and the look at its files that tells which give no message
// (null when the reader cannot tell), with its words. The settings field naming its location, and
// whether this build offers it, are in its row of core::SOURCES.
struct ExportReader {
  std::string_view key;
  sources::exports::Reader read;
  sources::exports::FileSurvey survey = nullptr;
  const SurveyWords* words = nullptr;

  std::string_view field() const { return core::field_of(key); }
};

// The export sources in the order a pass reads them.
const std::vector<ExportReader>& READERS();

// How a whole pass runs.
struct PassOptions {
  bool remote = true;                           // the network sources too, not only the local ones
  std::optional<double> budget = std::nullopt;  // the model's seconds; the settings' when unset
  bool report_access = false;                   // unreadable Messages is only a problem, never thrown
  std::shared_ptr<platform::SecretStore> secrets = nullptr;  // the accounts' credentials; none when null
};

// One whole pass: Messages, then each configured export, then (when `remote`) the network sources
// that this build offers: every connected mailbox ("gmail") and the course feed ("canvas"), whose
// accounts' credentials are read from `secrets`. The scope is adopted first, so a changed scope starts
// the records over (and the result says `rescanned`) whether or not Messages can be read. A failing
// source becomes a problem in the result, named by its key (a mailbox by "gmail (<address>)") and said
// on standard error: Messages that cannot be read, an export that fails, an export field naming a
// place that holds nothing, a mailbox or feed that cannot be read. Messages is read only when it is
// set up (sources::messages_set_up). Throws sources::ChatDBUnavailable when Messages is set up but
// cannot be read and nothing else is to be read (no export, connected mailbox or course feed, whether
// or not this pass is `remote`), unless `report_access`, when that too is only a problem; store errors
// of the local steps propagate.
core::Scan collect_all(const core::Config& cfg, const PassOptions& options = {});

// Every connected Google account that granted the mail scope, in the index's order: a fresh access
// token (an ended grant marks the account for reconnection; a token obtained clears the mark), then
// the mailbox read through the seen ledger, so only new messages are fetched, and judged with every
// fetched message recorded. Each mailbox that cannot be read is a problem under "gmail (<address>)"
// and the others are still read. Never throws.
core::Scan collect_gmail(const core::Config& cfg, const accounts::Connect& connect);

// How many of a feed's assignments a pass takes in, soonest first (later ones wait, unread, until sooner
// ones have passed), and how many tasks one pass files (the rest wait for the next pass). A real course
// has dozens; the bounds keep a runaway feed from holding the pass, and the task list, for minutes.
inline constexpr std::size_t MAX_FEED_ASSIGNMENTS = 500;
inline constexpr std::int64_t MAX_TASKS_PER_PASS = 50;

// The course feed, when `read_canvas` is on and `canvas_feed` is set: each assignment due no earlier
// than `grace_days` ago, up to MAX_FEED_ASSIGNMENTS of them, arrives approved, one already read follows
// a due date moved in Canvas, and each approved one without a task is filed on the Google Tasks list
// titled `canvas_task_list` (found or created), up to MAX_TASKS_PER_PASS. What went wrong with filing,
// or else the notes of moved dates, new tasks and what waits, is the "canvas" problem. Throws
// sources::canvas::CanvasError when the feed cannot be read, and store errors.
core::Scan collect_canvas(const core::Config& cfg, const accounts::Connect& connect);

// The Messages pass, from the watermark to the present. Throws sources::ChatDBUnavailable when the
// database cannot be read; store errors propagate, and then nothing is marked seen.
core::Scan collect(const core::Config& cfg, std::optional<double> budget = std::nullopt);

// What is wrong with an export before it is read, in words for the user: no chat file at its
// location, chat files from which no message can be read, or files that end part-way (named). `all`
// when nothing of it can be read. Absent when nothing is wrong, when the source has no survey or is no
// export. Never fails.
struct Unread {
  std::string words;
  bool all = false;
};
std::optional<Unread> unread_export(std::string_view source, const std::filesystem::path& location);

// One export: empty when its location is unset or missing; throws what its reader throws when the
// export as a whole cannot be read. When nothing of it can be read, that is its problem; when some
// of its files cannot, a note.
core::Scan collect_export(const core::Config& cfg, std::string_view source,
                          std::optional<double> budget = std::nullopt);

// The messages of one export conversation around `at`, read again from the configured export: those
// of thread `thread_id` within the conversation window (judgement::WINDOW) either side of `at`, in
// file order, at most EXPORT_CONTEXT_EACH_SIDE either side of the one nearest `at` (the earlier on a
// tie). Reading stops once the file has moved past the window. Empty when the source is not an
// export, is not offered, or its location is unset or missing; throws what the reader throws.
inline constexpr std::size_t EXPORT_CONTEXT_EACH_SIDE = 200;
std::vector<core::Signal> export_conversation(const core::Config& cfg, std::string_view source,
                                              const std::string& thread_id, const util::Instant& at);

// How the pass over one stream runs.
struct IngestOptions {
  // Every in-scope message is recorded in the ledger (for sources that are costly to re-read), not
  // only the candidates.
  bool mark_all = false;
  std::optional<double> budget = std::nullopt;  // the model's seconds; the settings' when unset
};

// The pass for any stream of messages of one source, run as `options` say. The stream is
// read once; what is kept is each conversation's window around the messages being read and a batch
// of candidates at a time (judged and written, queue first, whenever it fills), so memory follows
// the conversations, not the size of the stream. Throws what the stream throws; nothing is written
// unless a whole batch was already complete, and what was written is safe to write again.
core::Scan ingest(const core::Config& cfg, std::string_view source, const SignalStream& signals,
                  const IngestOptions& options = {});

}  // namespace ferrowin::collect

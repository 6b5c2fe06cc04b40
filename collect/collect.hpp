#pragma once

// A collection pass: read every configured source, keep what lies in scope, pick the messages that
// ask something, read their dates and conversations, and hand them to triage, which writes the kept
// ones into the review queue. The seen ledger and the watermark make every pass safe to repeat, and
// they are written only after the queue, so a pass cut short anywhere is simply done again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan.hpp"
#include "core/config.hpp"
#include "core/signal.hpp"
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

// An export source: its key, the settings field naming its location, and its reader.
struct ExportReader {
  std::string_view key;
  std::string_view field;
  sources::exports::Reader read;
};

// The export sources in the order a pass reads them.
const std::vector<ExportReader>& READERS();

// One whole pass: Messages, then each configured export, then (when `remote`) the network sources
// that this build has. The scope is adopted first, so a changed scope starts the records over (and
// the result says `rescanned`) whether or not Messages can be read. A failing source becomes a
// problem in the result, named by its key and said on standard error: Messages that cannot be read,
// an export that fails, an export field naming a place that holds nothing. Throws
// sources::ChatDBUnavailable when Messages cannot be read and no export is configured, unless
// `report_access`, when that too is only a problem; store errors propagate.
core::Scan collect_all(const core::Config& cfg, bool remote = true, std::optional<double> budget = std::nullopt,
                       bool report_access = false);

// The Messages pass, from the watermark to the present. Throws sources::ChatDBUnavailable when the
// database cannot be read; store errors propagate, and then nothing is marked seen.
core::Scan collect(const core::Config& cfg, std::optional<double> budget = std::nullopt);

// One export: empty when its location is unset or missing; throws what its reader throws when the
// export as a whole cannot be read.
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

// The pass for any stream of messages of one source. `mark_all` records every in-scope message in
// the ledger (for sources that are costly to re-read), otherwise only the candidates. The stream is
// read once; what is kept is each conversation's window around the messages being read and a batch
// of candidates at a time (judged and written, queue first, whenever it fills), so memory follows
// the conversations, not the size of the stream. Throws what the stream throws; nothing is written
// unless a whole batch was already complete, and what was written is safe to write again.
core::Scan ingest(const core::Config& cfg, std::string_view source, const SignalStream& signals,
            bool mark_all = false, std::optional<double> budget = std::nullopt);

}  // namespace ferrowin::collect

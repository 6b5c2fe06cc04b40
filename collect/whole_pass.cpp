#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "collect/collect.hpp"
#include "judgement/context.hpp"
#include "sources/canvas/feed.hpp"
#include "sources/catalogue.hpp"
#include "sources/messages/snapshot.hpp"
#include "stores/review_queue.hpp"
#include "stores/state_store.hpp"

namespace ferrowin::collect {

namespace {

// Says what failed on standard error, and returns it as the source's part of the pass.
core::Scan record_failure(std::string_view label, const std::exception& error) {
  std::cerr << label << ": " << error.what() << "\n";
  return core::failed(label, error.what());
}

const ExportReader* reader_for(std::string_view source) {
  for (const ExportReader& reader : READERS()) {
    if (reader.key == source) return &reader;
  }
  return nullptr;
}

// Up to this many files are named; the rest are counted.
constexpr std::size_t NAMED_FILES = 3;

std::string named(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < NAMED_FILES; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > NAMED_FILES) out += ", …";
  return out;
}

}  // namespace

std::optional<Unread> unread_export(std::string_view source, const std::filesystem::path& location) {
  const ExportReader* reader = reader_for(source);
  if (!reader || !reader->survey || !reader->words) return std::nullopt;
  const SurveyWords& say = *reader->words;
  try {
    const sources::exports::ChatFiles found = reader->survey(location);
    if (found.files == 0)
      return Unread{
          "No " + std::string(say.file) + " at " + location.string() + " — " + std::string(say.file_is),
          true};
    const std::vector<std::string>& unread = found.without_messages;
    const std::vector<std::string>& cut = found.cut_short;
    if (unread.empty() && cut.empty()) return std::nullopt;
    auto files = [](const std::vector<std::string>& names) {
      return names.size() == 1 ? names.front()
                               : std::to_string(names.size()) + " files (" + named(names) + ")";
    };
    std::string words;
    if (!unread.empty()) {
      words = "No message could be read from " + files(unread) + " — " +
              std::string(unread.size() == 1 ? say.why_one : say.why_many);
    }
    if (!cut.empty()) {
      if (!words.empty()) words += " ";
      words += files(cut) + (cut.size() == 1 ? " ends" : " end") +
               " part-way, as if the copy stopped: the messages before the break were read.";
    }
    return Unread{std::move(words), unread.size() == found.files};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

core::Scan collect_export(const core::Config& cfg, std::string_view source, std::optional<double> budget) {
  const ExportReader* reader = reader_for(source);
  if (!reader) return {};
  const std::optional<std::filesystem::path> path = sources::path_for(cfg, reader->field());
  if (!path) return {};
  const std::optional<std::string> own_name = cfg.display_name;
  core::Scan scan = ingest(cfg, source, [&](const SignalSink& sink) { reader->read(*path, own_name, sink); },
                           {.budget = budget});
  scan.reread = scan.skipped;  // the file is read whole again by the next pass
  // An export read as nothing must not look like one with nothing new in it.
  if (auto unread = unread_export(source, *path)) {
    if (unread->all) {
      std::cerr << source << ": " << unread->words << "\n";
      scan.problem(source, unread->words);
    } else {
      scan.note(source, unread->words);
    }
  }
  return scan;
}

std::vector<core::Signal> export_conversation(const core::Config& cfg, std::string_view source,
                                              const std::string& thread_id, const util::Instant& at) {
  const ExportReader* reader = reader_for(source);
  if (!reader || !sources::offered(reader->key)) return {};
  const std::optional<std::filesystem::path> path = sources::path_for(cfg, reader->field());
  if (!path) return {};
  const auto window = std::chrono::duration_cast<util::Micros>(judgement::WINDOW);
  struct PastTheWindow {};
  std::vector<core::Signal> found;
  try {
    reader->read(*path, cfg.display_name, [&](core::Signal&& s) {
      if (s.thread_id != thread_id) return;
      if (s.sent_at < at - window || s.sent_at > at + window) {
        // Files run in time order (or newest first): once inside the window, the first message of
        // the conversation outside it means the rest are too.
        if (!found.empty()) throw PastTheWindow{};
        return;
      }
      found.push_back(std::move(s));
    });
  } catch (const PastTheWindow&) {
  }
  if (found.empty()) return found;
  auto distance = [&](const core::Signal& s) {
    const std::int64_t d = s.sent_at.unix_micros() - at.unix_micros();
    return d < 0 ? -d : d;
  };
  std::size_t target = 0;
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (distance(found[i]) < distance(found[target])) target = i;
  }
  const std::size_t first = target > EXPORT_CONTEXT_EACH_SIDE ? target - EXPORT_CONTEXT_EACH_SIDE : 0;
  const std::size_t last = std::min(found.size(), target + EXPORT_CONTEXT_EACH_SIDE + 1);
  return {std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(found.begin() + static_cast<std::ptrdiff_t>(last))};
}

core::Scan collect_all(const core::Config& cfg, const PassOptions& options) {
  {
    stores::Queue queue(cfg.queue_path);
    queue.purge();
  }
  core::Scan scan;
  {
    // Adopted here rather than only by the Messages pass, which may never get that far.
    stores::Store state(cfg.state_path);
    scan.rescanned = state.rescope(cfg.scope_fingerprint());
  }
  std::vector<std::string_view> exports;
  for (const ExportReader& reader : READERS()) {
    if (!sources::offered(reader.key)) continue;
    if (sources::path_for(cfg, reader.field())) {
      exports.push_back(reader.key);
    } else if (auto missing = sources::missing_export(cfg, reader.field())) {
      scan.merge(record_failure(reader.key,
                                std::runtime_error(sources::missing_export_note(*missing, reader.field()))));
    }
  }

  const accounts::Connect connect(options.secrets);
  // Whether the app reads a mailbox or a course feed, in this pass or in the next remote one.
  const bool mail = cfg.read_gmail && !connect.mailboxes(cfg).empty();
  const bool course = cfg.read_canvas && cfg.canvas_feed && !cfg.canvas_feed->empty();
  // Messages never set up (no database named, none at the default place) is not read, and not a fault.
  if (cfg.read_imessage && sources::messages_set_up(cfg)) {
    try {
      scan.merge(collect(cfg, options.budget));
    } catch (const sources::ChatDBUnavailable& error) {
      // With an export, a mailbox or a course feed to read, a missing Messages grant must not hide it;
      // it is said, not thrown.
      if (exports.empty() && !mail && !course && !options.report_access) throw;
      scan.merge(record_failure(SOURCE, error));
    }
  }
  for (std::string_view source : exports) {
    try {
      scan.merge(collect_export(cfg, source, options.budget));
    } catch (const std::exception& error) {
      scan.merge(record_failure(source, error));
    }
  }
  if (!options.remote) return scan;
  if (mail) scan.merge(collect_gmail(cfg, connect));
  if (course) {
    try {
      scan.merge(collect_canvas(cfg, connect));
    } catch (const std::exception& error) {
      scan.merge(record_failure(sources::canvas::SOURCE, error));
    }
  }
  // Telegram is not offered by this build's catalogue, so its live step never runs.
  return scan;
}

}  // namespace ferrowin::collect

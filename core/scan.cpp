/*
 * Keeps the tally of a collection pass in small vectors searched from the front, so keys stay in
 * the order they were first met, and turns it into JSON or the text shown afterwards. Entries go
 * in through the skip, problem and note methods, which hold one entry per key. Merging feeds the
 * other scan through the same three, so their rules hold for united scans too. The list of notes
 * only marks labels that also have a problems entry.
 */
#include "core/scan.hpp"

#include <algorithm>

namespace ferrowin::core {

void Scan::skip(std::string_view reason, std::int64_t count) {
  for (auto& [key, n] : skipped) {
    if (key == reason) {
      n += count;
      return;
    }
  }
  // A count of 0 still makes an entry: to_json writes it, while describe leaves it out.
  skipped.emplace_back(std::string(reason), count);
}

void Scan::problem(std::string_view label, std::string_view text) {
  // Drops any note mark first, so a failure recorded after a note counts as a failure again.
  std::erase(notes, label);
  for (auto& [key, value] : problems) {
    if (key == label) {
      value = std::string(text);
      return;
    }
  }
  problems.emplace_back(std::string(label), std::string(text));
}

void Scan::note(std::string_view label, std::string_view text) {
  problem(label, text);
  // Has to follow the call to problem, which erases the mark; this order also keeps a label in the
  // list at most once.
  notes.emplace_back(label);
}

bool Scan::is_note(std::string_view label) const {
  return std::find(notes.begin(), notes.end(), label) != notes.end();
}

std::int64_t Scan::skipped_for(std::string_view reason) const {
  for (const auto& [key, n] : skipped) {
    if (key == reason) return n;
  }
  return 0;
}

const std::string* Scan::problem_for(std::string_view label) const {
  for (const auto& [key, value] : problems) {
    if (key == label) return &value;
  }
  return nullptr;
}

Scan& Scan::merge(const Scan& other) {
  added += other.added;
  for (const auto& [key, n] : other.skipped) skip(key, n);
  for (const auto& counted : other.reread) {
    // Not a structured binding: clang 14, which builds the fuzz targets, cannot capture one.
    const auto& key = counted.first;
    auto found =
        std::find_if(reread.begin(), reread.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == reread.end()) {
      reread.emplace_back(key, counted.second);
    } else {
      found->second += counted.second;
    }
  }
  rescanned = rescanned || other.rescanned;
  for (const auto& [key, value] : other.problems) {
    // Asks `other`, whose entry wins, so its failure also clears a note mark held here.
    if (other.is_note(key)) {
      note(key, value);
    } else {
      problem(key, value);
    }
  }
  return *this;
}

nlohmann::ordered_json to_json(const Scan& scan) {
  nlohmann::ordered_json skipped = nlohmann::ordered_json::object();
  for (const auto& [key, n] : scan.skipped) skipped[key] = n;
  nlohmann::ordered_json problems = nlohmann::ordered_json::object();
  for (const auto& [key, value] : scan.problems) problems[key] = value;
  return {{"added", scan.added}, {"skipped", skipped}, {"rescanned", scan.rescanned}, {"problems", problems}};
}

Scan failed(std::string_view label, std::string_view text) {
  Scan scan;
  scan.problem(label, text);
  return scan;
}

namespace {

std::string_view words_for(std::string_view key) {
  for (const SkipLabel& label : SKIP_LABELS) {
    if (label.key == key) return label.words;
  }
  // This view points into the caller's key and lasts only as long as that string; describe copies
  // it at once.
  return key;
}

}  // namespace

std::string describe(const Scan& scan) {
  std::string text = "Found " + std::to_string(scan.added) + " new item(s) to review.";
  if (scan.rescanned) text += " Settings changed, so the window was read again.";

  std::vector<std::pair<std::string, std::int64_t>> reasons;
  for (const auto& entry : scan.skipped) {
    if (entry.second > 0) reasons.push_back(entry);
  }
  // Counts of groups 2 and outbound 5 read "Skipped 5 you sent yourself, 2 in group chats".
  if (!reasons.empty()) {
    // Stable, so equal counts stay in the order they were first counted.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    text += "\nSkipped ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(reasons[i].second) + " " + std::string(words_for(reasons[i].first));
    }
    text += " — change that in Settings.";
  }
  for (const auto& [label, problem] : scan.problems) text += "\n" + label + " could not be read: " + problem;
  return text;
}

}  // namespace ferrowin::core

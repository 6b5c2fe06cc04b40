// The settings writers change only the lines they own, so comments and anything else a person put
// in the file survive a change made from the page.

#include "core/settings_writer.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

#include "core/config.hpp"
#include "core/toml_lines.hpp"
#include "platform/app_folder.hpp"
#include "platform/wording.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/text.hpp"

namespace ferrowin::core {

namespace {

// Writes come from several request threads; each reads and rewrites the whole file.
std::mutex write_mutex;

std::string new_file_header() {
  std::string first(platform::wording::SETTINGS_HEADER_FIRST);
  std::string folder = platform::shorten_home(platform::app_folder()) + "/";
  // The 8 is the length of "{folder}". The wording must contain it: otherwise find gives npos and
  // replace throws std::out_of_range.
  first.replace(first.find("{folder}"), 8, folder);
  return first +
         "\n# Written by the app when you change something in Settings; safe to edit by"
         "\n# hand as well -- anything you add outside the keys below is left alone.\n";
}

using toml_lines::Statement;

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  // The size test comes first because std::equal would otherwise read past the end of a shorter
  // path.
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

[[noreturn]] void refuse(std::string_view file, const Statement& s, const std::string& problem) {
  throw ConfigError(std::string(file) + ":" + std::to_string(s.line) + ": " + problem +
                    " The file is unchanged.");
}

// The TOML text as toml++ writes it back; equal texts mean equal documents.
std::string canonical(const toml::table& t) {
  // toml++ keeps a table's keys sorted and drops comments, so neither the order of lines nor a
  // comment can make two documents differ here.
  std::ostringstream out;
  out << t;
  return out.str();
}

// What toml++ reads from the rewritten text must be the old document with only `values` set in `table`;
// anything else means the edit misread the file, which is then left as it was.
void check_written(std::string_view file, const toml::table& before, const std::string& after_text,
                   std::string_view table, const SettingValues& values) {
  // The written keys are compared by value and then erased from both documents, so whatever is
  // left must match exactly. If days goes from 3 to 5, the new document must hold 5, and without
  // days the two must print the same.
  const std::string refused =
      std::string(file) + ": the change to [" + std::string(table) +
      "] would not read back as intended, so it was not written. The file is unchanged.";
  // A copy, because keys are erased from it below.
  toml::table rest_before = before;
  toml::table rest_after;
  // Null when the old file had no such table.
  toml::table* old_table = rest_before[table].as_table();
  toml::table* new_table = nullptr;
  try {
    rest_after = toml::parse(after_text, file);
    new_table = rest_after[table].as_table();
    if (new_table == nullptr) throw ConfigError(refused);
    for (const auto& [key, text] : values) {
      // Parsing the value on its own compares meaning and not spelling. A key missing from the new
      // table gives an empty view, which is unequal and so refused.
      toml::table wanted = toml::parse("v = " + text);
      if (toml::node_view(new_table->get(key)) != wanted["v"]) throw ConfigError(refused);
      // Each key may appear only once in `values`: a second entry would find it already erased and
      // be refused.
      new_table->erase(key);
      if (old_table != nullptr) old_table->erase(key);
    }
  } catch (const toml::parse_error&) {
    throw ConfigError(refused);
  }
  // A table this write created is empty once its keys are erased; the old document has no trace of
  // it, so it must go before the comparison.
  if (old_table == nullptr && new_table->empty()) rest_after.erase(table);
  if (canonical(rest_before) != canonical(rest_after)) throw ConfigError(refused);
}

// Callers hold write_mutex from before the read until after the write. A ConfigError from the edit
// or the check leaves before anything is written.
void write_table(const fs::path& path, std::string_view table, const SettingValues& values) {
  const std::string file = path.string();
  const std::optional<std::string> existing = util::read_file(path);
  if (!existing) {
    util::write_file_atomic(path, set_in_table(new_file_header(), table, values, file, false));
    return;
  }
  std::optional<toml::table> before;
  try {
    before = toml::parse(*existing, file);
  } catch (const toml::parse_error&) {
    // Not valid TOML: the change is still made where the lines show the table, and the file stays as
    // unreadable as it was; Config::load names the problem.
  }
  std::string after = set_in_table(*existing, table, values, file, !before);
  // Text that did not parse gives no old document to compare with, so the check applies only to
  // valid files.
  if (before) check_written(file, *before, after, table, values);
  // Setting a value the file already holds leaves the text equal, and the file is not touched.
  if (after != *existing) util::write_file_atomic(path, after);
}

// A whole number from a page value: numbers truncate toward zero, text must spell a whole number.
std::optional<std::int64_t> to_whole_number(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // NaN and the infinities have no whole number; write_scope then leaves the setting out.
    if (!std::isfinite(d)) return std::nullopt;
    // Casting a double outside the 64-bit range is undefined. 9.2e18 lies just under the limit of
    // about 9.223e18, so anything from there on becomes the nearest end of the range.
    if (std::fabs(d) >= 9.2e18) return d < 0 ? INT64_MIN : INT64_MAX;
    // 7.9 gives 7 and -7.9 gives -7.
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return util::parse_whole_number(v.get<std::string>());
  return std::nullopt;
}

}  // namespace

// Works in two steps. The first walks the statements, tracking which section each falls under, and
// remembers the table's header, its last pair and the statement that holds each wanted key. The
// second turns these into edits by byte offset on a copy of the text. Every refusal happens in the
// first step, before an edit exists.
std::string set_in_table(std::string_view text, std::string_view table, const SettingValues& values,
                         std::string_view file, bool lenient) {
  const std::string name(table);
  const std::vector<std::string> table_path{name};
  const std::vector<Statement> statements = toml_lines::scan(text);  // outlives the pointers below
  const Statement* header = nullptr;                                 // [table]
  const Statement* last_pair = nullptr;                              // the last pair under [table]
  const Statement* last_dotted = nullptr;  // the last `table.key = ...` before any header
  // Runs parallel to `values`; an entry still null after the walk is a key to add.
  std::vector<const Statement*> found(values.size(), nullptr);
  std::vector<std::string> section;  // the path of the last header
  for (const Statement& s : statements) {
    if (s.kind == Statement::Kind::Blank) continue;
    if (s.kind == Statement::Kind::Unreadable) {
      if (!lenient) refuse(file, s, "this line could not be read, so nothing was changed.");
      continue;
    }
    // The whole path this statement defines.
    std::vector<std::string> path =
        s.kind == Statement::Kind::KeyValue ? section : std::vector<std::string>{};
    path.insert(path.end(), s.path.begin(), s.path.end());
    // Headers of other tables count too, so that pairs below them are not taken for this table's.
    if (s.kind != Statement::Kind::KeyValue) section = path;
    if (!starts_with(path, table_path)) continue;

    // A path of one part defines the table itself. Only a [table] header gives lines that can be
    // edited; the other forms are refused even when lenient.
    if (path.size() == 1) {
      if (s.kind == Statement::Kind::Table) {
        header = &s;
      } else if (s.kind == Statement::Kind::TableArray) {
        refuse(file, s,
               "[[" + name + "]] makes it a list of tables, which cannot be changed here; write it as one [" +
                   name + "] table.");
      } else if (text.substr(s.value_begin).starts_with('{')) {
        refuse(file, s,
               name + " is written as an inline table (" + name +
                   " = { ... }), which cannot be changed here; write it as a [" + name + "] table.");
      } else {
        refuse(file, s, name + " is set to a value, not a table, so [" + name + "] cannot be changed.");
      }
      continue;
    }
    if (s.kind == Statement::Kind::KeyValue && section.empty()) last_dotted = &s;
    // The section must be exactly the table: a pair under [scope.sub] does not count, or a new
    // scope key would land in the subtable.
    if (s.kind == Statement::Kind::KeyValue && section == table_path) last_pair = &s;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (path[1] != values[i].first) continue;
      // Both [scope.days] and scope.days.x = 1 make days a table, which a plain value cannot
      // replace.
      if (path.size() > 2 || s.kind != Statement::Kind::KeyValue) {
        refuse(file, s,
               values[i].first + " in [" + name + "] is a table, not a value, so it cannot be changed.");
      }
      found[i] = &s;
    }
  }

  // A header without pairs takes new lines directly below it. Dotted lines are followed only when
  // there is no header, and a new one must stay beside them: after some later header it would
  // belong to that section.
  const Statement* anchor = header != nullptr ? (last_pair != nullptr ? last_pair : header) : last_dotted;
  const std::size_t at = anchor != nullptr ? anchor->end : text.size();
  // New lines end as the line before them does, and are indented as the pair they follow.
  const std::size_t previous_break = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::string eol =
      previous_break != std::string_view::npos && previous_break > 0 && text[previous_break - 1] == '\r'
          ? "\r\n"
          : "\n";
  std::string lead;
  if (anchor != nullptr && anchor->kind == Statement::Kind::KeyValue) {
    // The blanks before the pair's key: after "  days = 3" new lines start with two spaces.
    lead = text.substr(anchor->begin, text.find_first_not_of(" \t", anchor->begin) - anchor->begin);
  }
  if (header == nullptr && last_dotted != nullptr) lead += name + ".";

  struct Edit {
    std::size_t at;
    std::size_t removed;
    std::string inserted;
  };
  std::vector<Edit> edits;
  std::string added;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& [key, value] = values[i];
    if (found[i] != nullptr) {
      // Replaces just the value, so days = 3 # week becomes days = 5 # week.
      edits.push_back({found[i]->value_begin, found[i]->value_end - found[i]->value_begin, value});
    } else {
      added += lead + key + " = " + value + eol;
    }
  }
  if (!added.empty()) {
    // The last line may lack its line break; without this the new text would run on from it.
    std::string gap = at > 0 && text[at - 1] != '\n' ? eol : "";
    if (anchor == nullptr) {
      // Puts one blank line before a new table. For "a = 1" with no final break the gap becomes
      // two breaks; text already ending in a blank line gets none.
      if (!text.empty() && !(std::string(text) + gap).ends_with("\n" + eol)) gap += eol;
      added = "[" + name + "]" + eol + added;
    }
    edits.push_back({at, 0, gap + added});
  }

  std::string out(text);
  // Edits run from the end of the text backwards, so each leaves the offsets of those still to
  // come unchanged.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& e : edits) out.replace(e.at, e.removed, e.inserted);
  return out;
}

bool truthy(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  // Any text but the empty one counts as true, "false" and "0" included.
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();  // arrays and objects
}

nlohmann::ordered_json write_scope(const fs::path& path, const nlohmann::json& values) {
  nlohmann::ordered_json applied = nlohmann::ordered_json::object();
  SettingValues lines;
  if (values.is_object()) {
    // Walking SETTINGS and not the page's object fixes the order of new lines and ignores unknown
    // keys.
    for (const Setting& setting : SETTINGS()) {
      if (!setting.writable) continue;
      const std::string key(setting.name);
      const nlohmann::json* it = util::member(values, key);
      if (it == nullptr) continue;
      if (setting.type == SettingType::integer) {
        auto number = to_whole_number(*it);
        if (!number) continue;
        // With a range of 1 to 90, a page value of 400 is stored and reported as 90. std::clamp
        // needs low to be no greater than high.
        std::int64_t clamped = std::clamp<std::int64_t>(*number, setting.low, setting.high);
        applied[key] = clamped;
        lines.emplace_back(key, std::to_string(clamped));
      } else {
        bool on = truthy(*it);
        applied[key] = on;
        lines.emplace_back(key, on ? "true" : "false");
      }
    }
  }
  // With nothing to change, the file is neither read nor created.
  if (lines.empty()) return applied;
  // Taken before write_table reads the file, so a change another thread is making cannot be
  // overwritten from older text.
  std::lock_guard lock(write_mutex);
  write_table(path, "scope", lines);
  return applied;
}

std::string write_calendar_target(const fs::path& path, std::string_view target) {
  std::string t(util::trim(target));
  // Written between plain quotes: no quote, backslash or control character, and only whole UTF-8.
  auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (t.empty() || t.find_first_of("\"\\") != std::string::npos || std::any_of(t.begin(), t.end(), control) ||
      !util::is_valid_utf8(t)) {
    // An empty result tells the caller that nothing was written.
    return {};
  }
  std::lock_guard lock(write_mutex);
  // The target is not escaped, so the check above must hold: a quote inside it would end the TOML
  // string early.
  write_table(path, "run", {{"calendar_target", "\"" + t + "\""}});
  return t;
}

void write_notify(const fs::path& path, bool on) {
  std::lock_guard lock(write_mutex);
  // Edits only the notify line, so a calendar_target in the same table stays.
  write_table(path, "run", {{"notify", on ? "true" : "false"}});
}

nlohmann::ordered_json write_addons(const fs::path& path, const nlohmann::json& values) {
  nlohmann::ordered_json applied = nlohmann::ordered_json::object();
  SettingValues lines;
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) {
      // The key comes from the page and goes into the file as a bare TOML key, so only the known
      // ids may pass.
      if (std::find(ADDON_IDS.begin(), ADDON_IDS.end(), key) == ADDON_IDS.end()) continue;
      bool on = truthy(value);
      applied[key] = on;
      lines.emplace_back(key, on ? "true" : "false");
    }
  }
  if (lines.empty()) return applied;
  std::lock_guard lock(write_mutex);
  write_table(path, "addons", lines);
  return applied;
}

}  // namespace ferrowin::core

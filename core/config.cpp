/*
 * Turns the TOML settings file into a Config record and answers questions from that record. One
 * table of Setting rows, built once on first use, drives the work: each row ties a file key to a
 * Config field through a member pointer, so loading, the known-key check, the JSON values and the
 * scope fingerprint are loops over the same rows. Loading starts from defaults and given
 * credentials, parses the text, lets Reader store what the file holds, then collects warnings for
 * names nobody reads. A file that cannot be used ends in ConfigError with one line of plain words.
 * The scope tests at the end work on the finished record and change nothing.
 */
#include "core/config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/build_info.hpp"
#include "core/source_table.hpp"
#include "platform/app_folder.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace ferrowin::core {

// Where macOS keeps the Messages database. Like the other default locations it is a function,
// worked out again on each call; a default-made Config calls five of them through its member
// initialisers.
fs::path DEFAULT_DB() {
  return util::home_dir() / "Library" / "Messages" / "chat.db";
}
fs::path DEFAULT_STATE() {
  return platform::app_folder() / "state.db";
}
fs::path DEFAULT_QUEUE() {
  return platform::app_folder() / "review.db";
}
fs::path DEFAULT_LEARN() {
  return platform::app_folder() / "learned.db";
}
fs::path DEFAULT_ACCOUNTS() {
  return platform::app_folder() / "accounts.json";
}
fs::path DEFAULT_CONFIG() {
  return platform::app_folder() / "config.toml";
}

fs::path default_config_path() {
  std::error_code ec;
  // With the error_code overload, a working folder that cannot be determined sets ec instead of
  // throwing, and the test of ec below then skips the relative name left in `here`.
  fs::path here = fs::current_path(ec) / "config.toml";
  if (!ec && fs::is_regular_file(here, ec)) return here;
  return DEFAULT_CONFIG();
}

namespace {

// A value as the person wrote it, for saying what is wrong with it on one line.
std::string described(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "a list";
    case toml::node_type::string: {
      std::string shown;
      const std::string& whole = n.as_string()->get();
      for (char c : whole) {
        // Text of up to 40 bytes is shown whole; the cut happens only when a 41st byte is waiting.
        // The cut may fall inside a UTF-8 character, so trailing continuation bytes (10xxxxxx) are
        // dropped first.
        if (shown.size() >= 40) {
          while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
            shown.pop_back();
          // The lead byte goes too, since its continuation bytes are gone or never arrived. A
          // complete two-byte character at bytes 39 and 40 is therefore dropped as well, leaving
          // 38 bytes before the dots.
          if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
          shown += "...";
          break;
        }
        // Control characters become spaces so that a multi-line string cannot break the message
        // over several lines. The cast keeps bytes from 0x80 up, which may be negative as plain
        // char, from counting as control characters.
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
      }
      return "\"" + shown + "\"";
    }
    case toml::node_type::integer:
      return std::to_string(*n.value_exact<std::int64_t>());
    case toml::node_type::floating_point: {
      // A stream prints 0.5 as "0.5", where std::to_string would pad it to "0.500000".
      std::ostringstream out;
      out << *n.value_exact<double>();
      return out.str();
    }
    case toml::node_type::boolean:
      return *n.value_exact<bool>() ? "true" : "false";
    default:
      return "a date or time";
  }
}

// What a quoted value most likely meant, as the line to write instead; empty when it is not clear.
std::string unquoted_hint(const Setting& s, const toml::node& n) {
  // Only a quoted value can get a hint. For example `notify = "No"` is lowered to "no", matched as
  // false, and gives " (write notify = false, without quotes)"; a word such as "maybe" gives
  // nothing.
  const auto text = n.value_exact<std::string>();
  if (!text) return "";
  std::string word(util::trim(*text));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (s.type == SettingType::boolean) {
    if (word == "true" || word == "yes" || word == "on" || word == "1")
      word = "true";
    else if (word == "false" || word == "no" || word == "off" || word == "0")
      word = "false";
    else
      return "";
  } else if (s.type == SettingType::integer || s.type == SettingType::real) {
    // The number is checked but not rewritten: the hint repeats what was typed, trimmed of
    // surrounding space.
    if (!util::parse_whole_number(word)) return "";
  } else {
    return "";
  }
  return " (write " + std::string(s.name) + " = " + word + ", without quotes)";
}

// Puts each setting's value into the record, naming the file and line when a value is not of the
// setting's type: a value that merely looks right ("no" for false) is never taken for another.
class Reader {
 public:
  // Keeps references only, so the path and the parsed table must outlive the Reader; Config::load
  // holds both until it returns.
  Reader(const fs::path& file, const toml::table& root) : file_(file), root_(root) {}

  const toml::node* node(const Setting& s) const {
    // A missing table, and a name that holds something other than a table, both give null here,
    // and read() treats either as a key that was not written.
    const toml::table* t = root_.get_as<toml::table>(s.table);
    return t != nullptr ? t->get(s.name) : nullptr;
  }

  void read(const Setting& s, Config& c) const {
    const toml::node* n = node(s);
    // An absent key leaves the field as it was, which is how defaults and the credentials placed
    // by Config::load survive. Below, std::get throws if a row's type does not go with its field's
    // type, so the two must be changed together.
    if (n == nullptr) return;
    switch (s.type) {
      case SettingType::path:
        if (auto v = text(s, *n); !v.empty()) c.*std::get<fs::path Config::*>(s.field) = util::expand_user(v);
        return;
      case SettingType::optional_path: {
        auto v = text(s, *n);
        auto& out = c.*std::get<std::optional<fs::path> Config::*>(s.field);
        // Unlike the plain path case, empty text is stored here: it clears the field rather than
        // keeping what was there.
        out = v.empty() ? std::nullopt : std::optional<fs::path>(util::expand_user(v));
        return;
      }
      case SettingType::text:
        if (auto v = text(s, *n); !v.empty()) c.*std::get<std::string Config::*>(s.field) = v;
        return;
      case SettingType::exact_text:
        c.*std::get<std::string Config::*>(s.field) = text(s, *n);
        return;
      case SettingType::optional_text:
        if (auto v = text(s, *n); !v.empty()) c.*std::get<std::optional<std::string> Config::*>(s.field) = v;
        return;
      case SettingType::text_list:
        c.*std::get<std::vector<std::string> Config::*>(s.field) = text_list(s, *n);
        return;
      case SettingType::boolean:
        // value_exact does no conversion, so neither 1 nor "true" passes for a boolean; both end
        // in the error below.
        if (auto b = n->value_exact<bool>()) {
          c.*std::get<bool Config::*>(s.field) = *b;
          return;
        }
        // fail() never returns, which is why this case needs no return and cannot run on into the
        // integer case.
        fail(s, *n, "must be true or false, not " + described(*n) + unquoted_hint(s, *n));
      case SettingType::integer:
        c.*std::get<std::int64_t Config::*>(s.field) = integer(s, *n);
        return;
      case SettingType::optional_integer:
        // A quoted number is accepted for this type alone. Blank text returns early and keeps the
        // value already held; text that does not parse drops through to integer(), which finds no
        // integer and throws the usual message.
        if (auto t = n->value_exact<std::string>()) {
          if (util::trim(*t).empty()) return;
          if (auto parsed = util::parse_whole_number(*t)) {
            c.*std::get<std::optional<std::int64_t> Config::*>(s.field) = parsed;
            return;
          }
        }
        c.*std::get<std::optional<std::int64_t> Config::*>(s.field) = integer(s, *n);
        return;
      case SettingType::real:
        // TOML tells 45.0 from 45, so a whole number has to be accepted separately and converted.
        if (auto d = n->value_exact<double>()) {
          c.*std::get<double Config::*>(s.field) = *d;
        } else if (auto i = n->value_exact<std::int64_t>()) {
          c.*std::get<double Config::*>(s.field) = static_cast<double>(*i);
        } else {
          fail(s, *n, "must be a number, not " + described(*n) + unquoted_hint(s, *n));
        }
        return;
    }
  }

 private:
  [[noreturn]] void fail(const Setting& s, const toml::node& n, const std::string& problem) const {
    // Built as file:line: name problem, for example `config.toml:12: notify must be true or false,
    // not "maybe"`. The line is where the given node starts, so callers choose the node that
    // should be pointed at.
    throw ConfigError(file_.string() + ":" + std::to_string(n.source().begin.line) + ": " +
                      std::string(s.name) + " " + problem);
  }

  std::string text(const Setting& s, const toml::node& n) const {
    if (auto v = n.value_exact<std::string>()) return *v;
    fail(s, n, "must be text in quotes, not " + described(n));
  }

  std::int64_t integer(const Setting& s, const toml::node& n) const {
    if (auto i = n.value_exact<std::int64_t>()) return *i;
    fail(s, n, "must be a whole number, not " + described(n) + unquoted_hint(s, n));
  }

  std::vector<std::string> text_list(const Setting& s, const toml::node& n) const {
    const toml::array* a = n.as_array();
    // fail() throws, so the loop below never sees a null array.
    if (a == nullptr) fail(s, n, "must be a list of text, like [\"+15551234567\"], not " + described(n));
    std::vector<std::string> out;
    for (const auto& item : *a) {
      auto v = item.value_exact<std::string>();
      // The item is passed, not the list, so in a list spread over several lines the error names
      // the line of the wrong item.
      if (!v) fail(s, item, "must hold only text in quotes, not " + described(item));
      out.push_back(*v);
    }
    return out;
  }

  const fs::path& file_;
  const toml::table& root_;
};

// The text of line `number` (from 1) of `text`, without its line end.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  std::size_t begin = 0;
  for (std::uint32_t n = 1; n < number && begin != std::string_view::npos; ++n) {
    begin = text.find('\n', begin);
    if (begin != std::string_view::npos) ++begin;
  }
  if (begin == std::string_view::npos || begin > text.size()) return {};
  // On a last line without a newline, find gives npos and the subtraction a very large count,
  // which substr cuts to the end of the text. A begin equal to the size is still valid and gives
  // an empty line.
  std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The key a `key = value` line sets, for naming it; empty when the line has none.
std::string key_on(std::string_view line) {
  // Splits at the first =, so one inside the value does not matter.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return "";
  return std::string(util::trim(line.substr(0, eq)));
}

// What the TOML reader found wrong, said as a person would fix it.
std::string plain_words(std::string_view description, std::string_view line) {
  // The tests look for phrases in the TOML library's own error text, and the first match wins, so
  // their order matters: narrow phrases stand before broad ones. Wording that matches none of
  // them, as after a change in the library, falls to the general sentence at the end.
  auto says = [&](std::string_view words) { return description.find(words) != std::string_view::npos; };
  const std::string key = key_on(line);
  const std::string named = key.empty() ? "the value" : "the value of " + key;
  const std::string of = key.empty() ? "" : "of " + key + " ";
  const std::string_view trimmed = util::trim(line);
  if (says("cannot redefine existing table") || says("cannot redefine existing array")) {
    return "the table " + std::string(trimmed) + " appears twice; put its keys under one header";
  }
  // Must follow the table and array test above, whose phrases begin with these same words.
  if (says("cannot redefine existing")) return key + " is set twice in its table; keep one of the two lines";
  if (says("table header")) {
    return says("expected ']'") ? "a table header needs a closing ], like [scope]"
                                : "a table header is a name in brackets, like [scope], alone on its line";
  }
  if (says("escape sequence") || says("unicode scalar")) {
    return named +
           " holds a backslash TOML does not accept; write \\\\ for one backslash, or use single quotes";
  }
  if (says("parsing string") || says("parsing literal string")) {
    return named + " has no closing quote; end the text with the quote it starts with";
  }
  if (says("parsing array")) {
    return says("end-of-file") ? "the list " + of + "needs a closing ], like [\"a\", \"b\"]"
                               : "the list " + of + "is not written as TOML lists are, like [\"a\", \"b\"]";
  }
  if (says("inline table")) return "the { ... } " + of + "is not written as TOML tables are, all on one line";
  if (says("expected value")) return key + " has nothing after the =; give it a value";
  if (says("expected '='")) {
    return trimmed.find('=') == std::string_view::npos && !trimmed.empty()
               ? "\"" + std::string(trimmed) + "\" is not a setting; write it as key = value"
               : "a key may not hold spaces or other punctuation; write it as one word, like include_groups";
  }
  if (says("parsing key:")) {
    return "a key may not hold spaces or other punctuation; write it as one word, like include_groups";
  }
  if (says("expected a comment or whitespace")) {
    return "something follows the value " + of +
           "on the same line; one line holds one setting, and a note starts with #";
  }
  if (says("parsing date") || says("parsing time") || says("date-time"))
    return named + " is not a real date or time";
  // The broadest test, so it stays near the end: "expected value" also contains "value" and would
  // be caught here if this came first.
  if (says("value") || says("floating-point") || says("integer") || says("boolean")) {
    return named +
           " is not one TOML knows: put text in quotes (\"like this\"), or write true, false or a number";
  }
  return "this line is neither a key = value setting nor a [table] header";
}

toml::table parse_settings(const fs::path& path, const std::string& text) {
  try {
    // The text is kept by the caller through the catch below, where the offending line is cut out
    // of it to name the key. Changing parse_error into ConfigError leaves callers one exception
    // type to handle.
    return toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    const std::uint32_t line = e.source().begin.line;
    throw ConfigError(path.string() + ":" + std::to_string(line) +
                      ": not valid TOML: " + plain_words(e.description(), line_of(text, line)));
  }
}

// Nothing is returned both when no path was given and when there is no file to read. An empty file
// is different: it parses to an empty table. Read failures are rethrown as ConfigError.
std::optional<toml::table> read_settings(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  std::optional<std::string> text;
  try {
    text = util::read_file(*path);
  } catch (const util::FileError& e) {
    throw ConfigError(e.what());
  }
  if (!text) return std::nullopt;
  return parse_settings(*path, *text);
}

// Edits between two short names, so a warning can offer the name that was probably meant.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is enough. After step i, row[j] is the number of edits
  // between the first i bytes of a and the first j bytes of b; it starts as j, the cost of
  // inserting j bytes.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are dropping a byte of a, adding a byte of b, or pairing the two, which
      // is free when they match. "notfy" to "notify" costs 1; two swapped neighbours cost 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // row[j - 1] is overwritten before column j is worked out, so the previous row's value has
      // to be carried along by hand.
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " — did you mean X?" for the nearest candidate within two edits, else nothing.
template <typename Names>
std::string suggestion(std::string_view name, const Names& candidates, std::string_view open,
                       std::string_view close) {
  std::string_view best;
  // Starting at 3 with a strict comparison admits distances 0 to 2, and on a tie keeps the
  // candidate that comes first in the list.
  std::size_t best_distance = 3;
  for (std::string_view candidate : candidates) {
    const std::size_t d = distance(name, candidate);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  if (best.empty()) return "";
  return " (did you mean " + std::string(open) + std::string(best) + std::string(close) + "?)";
}

std::vector<std::string> unknown_names(const fs::path& file, const toml::table& root) {
  // The line number is kept beside the words only for the sort at the end, and is dropped from the
  // result.
  std::vector<std::pair<std::uint32_t, std::string>> found;  // line, words
  auto where = [&](const toml::node& n) {
    return file.string() + ":" + std::to_string(n.source().begin.line) + ": ";
  };
  auto warn = [&](const toml::node& n, std::string words) {
    found.emplace_back(n.source().begin.line, std::move(words));
  };
  std::vector<std::string_view> table_names;
  for (const KnownTable& t : KNOWN_TABLES()) table_names.push_back(t.name);
  for (const auto& [key, node] : root) {
    const std::string_view name = key.str();
    const toml::table* table = node.as_table();
    auto known = std::find_if(KNOWN_TABLES().begin(), KNOWN_TABLES().end(),
                              [&](const KnownTable& t) { return t.name == name; });
    if (known == KNOWN_TABLES().end() || table == nullptr) {
      if (table != nullptr) {
        warn(node, where(node) + "unknown table [" + std::string(name) + "] is ignored" +
                       suggestion(name, table_names, "[", "]"));
      } else if (known == KNOWN_TABLES().end()) {
        warn(node, where(node) + "unknown key " + std::string(name) + " outside any table is ignored");
      }
      continue;
    }
    if (known->name == "addons") {
      // An add-on is on only with the boolean true; anything else that looks like a switch is said.
      for (const auto& [inner, value] : *table) {
        if (value.is_boolean()) continue;
        warn(value, where(value) + std::string(inner.str()) + " in [addons] is read as off: write " +
                        std::string(inner.str()) + " = true or false, without quotes");
      }
      // The [addons] entry has no key list, so going on to the loop below would report each switch
      // as unknown.
      continue;
    }
    for (const auto& [inner, value] : *table) {
      const std::string_view key_name = inner.str();
      if (std::find(known->keys.begin(), known->keys.end(), key_name) != known->keys.end()) {
        // Not null: known->keys was filled from the names in SETTINGS(), the same rows
        // find_setting searches.
        const Setting* setting = find_setting(key_name);
        // This only adds a warning. Reader has already checked and stored the value, so a value of
        // the wrong type for such a key still stops the load.
        if (!setting->platform.empty() && !offered(setting->platform)) {
          warn(value, where(value) + std::string(key_name) + " in [" + std::string(name) +
                          "] is ignored: this build does not read " +
                          std::string(source_row(setting->platform)->label) + " exports");
        }
        continue;
      }
      warn(value, where(value) + "unknown key " + std::string(key_name) + " in [" + std::string(name) +
                      "] is ignored" + suggestion(key_name, known->keys, "", ""));
    }
  }
  // The table iterates in name order; the file's own order reads better.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [line, words] : found) out.push_back(std::move(words));
  return out;
}

}  // namespace

namespace {

// Row order carries meaning. Rows of one table must stand together, because KNOWN_TABLES() starts
// a new entry whenever the table name changes, and the order of rows with a fingerprint name is
// the order of the fingerprint text. Each row's type must match the kind of field it points to, or
// reading it throws.
std::vector<Setting> setting_rows() {
  using T = SettingType;
  using C = Config;
  std::vector<Setting> rows{
      {.table = "source", .name = "db_path", .type = T::path, .field = &C::db_path},
      {.table = "source", .name = "state_path", .type = T::path, .field = &C::state_path},
      {.table = "source", .name = "queue_path", .type = T::path, .field = &C::queue_path},
      {.table = "source", .name = "learn_path", .type = T::path, .field = &C::learn_path},
      {.table = "source", .name = "accounts_path", .type = T::path, .field = &C::accounts_path},
      {.table = "source", .name = "canvas_feed", .type = T::optional_text, .field = &C::canvas_feed},
      {.table = "source", .name = "canvas_task_list", .type = T::text, .field = &C::canvas_task_list},
  };
  // Where each export lies: one setting per source that reads one, named in the source table.
  for (const SourceRow& row : SOURCES) {
    // A source without a location field reads no export and so has no key in the file.
    if (row.location == nullptr) continue;
    rows.push_back({.table = "source",
                    .name = row.field,
                    .type = T::optional_path,
                    .field = row.location,
                    .platform = row.key});
  }
  // display_name comes first here so that it still joins the [source] rows just added; moved below
  // the scope rows, it would open a second [source] entry in KNOWN_TABLES().
  rows.insert(
      rows.end(),
      {
          {.table = "source", .name = "display_name", .type = T::optional_text, .field = &C::display_name},
          // The scope, in the order of the fingerprint and of the page's answer.
          {.table = "scope",
           .name = "include_groups",
           .type = T::boolean,
           .field = &C::include_groups,
           .writable = true,
           .fingerprint = "groups",
           .group = "iMessage",
           .label = "Group chats",
           .explain = "Where plans usually get made — and the noisiest thing here."},
          {.table = "scope",
           .name = "include_outbound",
           .type = T::boolean,
           .field = &C::include_outbound,
           .writable = true,
           .fingerprint = "outbound",
           .group = "iMessage",
           .label = "Things you said",
           .explain = "Commitments you made yourself: “I’ll send it Friday”."},
          {.table = "scope",
           .name = "include_undated",
           .type = T::boolean,
           .field = &C::include_undated,
           .writable = true,
           .fingerprint = "undated",
           .group = "iMessage",
           .label = "Undated mentions",
           .explain = "Commitment language with no date attached. Mostly chatter."},
          {.table = "scope",
           .name = "read_imessage",
           .type = T::boolean,
           .field = &C::read_imessage,
           .writable = true,
           .fingerprint = "imessage",
           .group = "iMessage",
           .label = "Read Messages",
           .explain = "Everything below applies to iMessage only."},
          {.table = "scope",
           .name = "read_gmail",
           .type = T::boolean,
           .field = &C::read_gmail,
           .writable = true,
           .fingerprint = "gmail",
           .group = "Mail",
           .label = "Read connected mailboxes",
           .explain = "Newsletters, receipts and no-reply senders are never read."},
          {.table = "scope",
           .name = "read_canvas",
           .type = T::boolean,
           .field = &C::read_canvas,
           .writable = true,
           .fingerprint = "canvas",
           .group = "School",
           .label = "Read your Canvas feed",
           .explain = "Assignment due dates from the calendar feed in config.toml."},
          {.table = "scope",
           .name = "mail_include_sent",
           .type = T::boolean,
           .field = &C::mail_include_sent,
           .writable = true,
           .fingerprint = "mailsent",
           .group = "Mail",
           .label = "Mail you sent",
           .explain = "Usually a reply to a thread you are already on top of."},
          {.table = "scope",
           .name = "mail_include_undated",
           .type = T::boolean,
           .field = &C::mail_include_undated,
           .writable = true,
           .fingerprint = "mailundated",
           .group = "Mail",
           .label = "Undated mail",
           .explain = "Mail with no date in it — which is most of an inbox."},
          {.table = "scope",
           .name = "lookback_days",
           .type = T::integer,
           .field = &C::lookback_days,
           .writable = true,
           .low = 1,
           .high = 3650,
           .fingerprint = "lookback",
           .label = "Read back",
           .explain = "days"},
          {.table = "scope",
           .name = "include",
           .type = T::text_list,
           .field = &C::include,
           .fingerprint = "include"},
          {.table = "scope",
           .name = "exclude",
           .type = T::text_list,
           .field = &C::exclude,
           .fingerprint = "exclude"},
          {.table = "run", .name = "auto_check_seconds", .type = T::integer, .field = &C::auto_check_seconds},
          {.table = "run", .name = "check_for_updates", .type = T::boolean, .field = &C::check_for_updates},
          {.table = "run", .name = "notify", .type = T::boolean, .field = &C::notify},
          {.table = "run", .name = "batch_limit", .type = T::integer, .field = &C::batch_limit},
          {.table = "run", .name = "calendar_target", .type = T::exact_text, .field = &C::calendar_target},
          {.table = "run", .name = "site_url", .type = T::optional_text, .field = &C::site_url},
          {.table = "connect",
           .name = "google_client_id",
           .type = T::optional_text,
           .field = &C::google_client_id},
          {.table = "connect",
           .name = "google_client_secret",
           .type = T::optional_text,
           .field = &C::google_client_secret},
          {.table = "connect",
           .name = "telegram_api_id",
           .type = T::optional_integer,
           .field = &C::telegram_api_id},
          {.table = "connect",
           .name = "telegram_api_hash",
           .type = T::optional_text,
           .field = &C::telegram_api_hash},
          {.table = "decide", .name = "on_device_model", .type = T::boolean, .field = &C::on_device_model},
          {.table = "decide",
           .name = "model_budget_seconds",
           .type = T::real,
           .field = &C::model_budget_seconds},
      });
  return rows;
}

}  // namespace

const std::vector<Setting>& SETTINGS() {
  // Built on the first call and never changed, so pointers from find_setting() and views of the
  // names stay good while the program runs normally.
  static const std::vector<Setting> settings = setting_rows();
  return settings;
}

const Setting* find_setting(std::string_view name) {
  // The search ignores the table, so a key name has to be unique across the whole file; with two
  // rows of one name, the later could not be reached from here.
  for (const Setting& s : SETTINGS()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

nlohmann::ordered_json value_of(const Config& cfg, const Setting& setting) {
  using J = nlohmann::ordered_json;
  // The field's type selects the JSON form at compile time. Paths are turned into text and absent
  // optionals into null, while text, lists, booleans and numbers go through the last branch as
  // they are. scope_fingerprint() branches on these JSON kinds, so a change here can change the
  // fingerprint.
  return std::visit(
      [&](auto member) -> J {
        const auto& v = cfg.*member;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, fs::path>) {
          return v.string();
        } else if constexpr (std::is_same_v<V, std::optional<fs::path>>) {
          return v ? J(v->string()) : J(nullptr);
        } else if constexpr (std::is_same_v<V, std::optional<std::string>> ||
                             std::is_same_v<V, std::optional<std::int64_t>>) {
          return v ? J(*v) : J(nullptr);
        } else {
          return J(v);
        }
      },
      setting.field);
}

const std::vector<KnownTable>& KNOWN_TABLES() {
  static const std::vector<KnownTable> tables = [] {
    std::vector<KnownTable> out;
    for (const Setting& s : SETTINGS()) {
      // Compares with the last entry only, so it relies on rows of one table being adjacent in
      // SETTINGS().
      if (out.empty() || out.back().name != s.table) out.push_back({s.table, {}});
      out.back().keys.push_back(s.name);
    }
    // Added by hand because its switches have no rows in SETTINGS(); the empty key list goes with
    // the separate handling in unknown_names().
    out.push_back({"addons", {}});
    return out;
  }();
  return tables;
}

const std::vector<std::string_view>& WRITABLE() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const Setting& s : SETTINGS()) {
      if (s.writable) out.push_back(s.name);
    }
    return out;
  }();
  return keys;
}

std::string Config::site() const {
  // The choice is made before the address is checked: a site_url that fails the check gives empty
  // text, not the build's address.
  std::string address(util::trim(site_url ? *site_url : std::string(build::SITE_URL)));
  while (address.ends_with('/')) address.pop_back();
  return util::secure_address(address) ? address : std::string();
}

Config Config::load(const std::optional<fs::path>& path, const ConnectDefaults& connect,
                    const Environment& env) {
  Config c;
  c.env = env;
  // Credentials go in before the file is read, so a value in the file replaces them while a
  // missing key or empty text leaves them standing.
  c.google_client_id = connect.google_client_id;
  c.google_client_secret = connect.google_client_secret;
  c.telegram_api_id = connect.telegram_api_id;
  c.telegram_api_hash = connect.telegram_api_hash;
  auto root = read_settings(path);
  // Without a file the record still carries the credentials and the environment, and its warnings
  // are empty.
  if (!root) return c;
  Reader r(*path, *root);
  for (const Setting& s : SETTINGS()) r.read(s, c);
  // Runs after the reading loop, so a value of the wrong type throws first and warnings are only
  // gathered for a file that loads.
  c.warnings = unknown_names(*path, *root);
  return c;
}

std::map<std::string, bool> load_addons(const fs::path& path) {
  std::map<std::string, bool> out;
  auto root = read_settings(path);
  if (!root) return out;
  if (const toml::table* t = root->get_as<toml::table>("addons")) {
    for (const auto& [key, value] : *t) {
      // A value that is not a boolean is recorded as false, not left out: both `orvel = "true"`
      // and `orvel = 1` give an entry that is off. Ids are not checked here.
      auto b = value.value_exact<bool>();
      out[std::string(key.str())] = b.has_value() && *b;
    }
  }
  return out;
}

std::string Config::scope_fingerprint() const {
  // With the default settings this gives
  // groups=1|outbound=1|undated=0|imessage=1|gmail=1|canvas=1|mailsent=0|mailundated=0|lookback=30|include=|exclude=.
  // Renaming a fingerprint name or moving a scope row changes the text even when no setting
  // changed.
  std::string fp;
  for (const Setting& s : SETTINGS()) {
    if (s.fingerprint.empty()) continue;
    if (!fp.empty()) fp += "|";
    fp += std::string(s.fingerprint) + "=";
    const auto value = value_of(*this, s);
    if (value.is_boolean()) {
      fp += value.get<bool>() ? "1" : "0";
    } else if (value.is_array()) {
      // Works on a copy, so sorting leaves the record's own list alone. Sorted, ["b", "a"] and
      // ["a", "b"] both give "a,b", and reordering the list in the file does not change the
      // fingerprint.
      auto items = value.get<std::vector<std::string>>();
      std::sort(items.begin(), items.end());  // char_traits<char> orders as unsigned bytes: code-point order
      for (std::size_t i = 0; i < items.size(); ++i) fp += (i ? "," : "") + items[i];
    } else if (value.is_string()) {
      fp += value.get<std::string>();
    } else {
      fp += value.dump();
    }
  }
  return fp;
}

bool Config::reads(std::string_view source) const {
  // Asked once per message: each source's switch is found in the settings table once.
  static const auto switches = [] {
    // Holds member pointers rather than values, so one array serves all Config records. The braces
    // start each entry as null, which stands for a source that has no switch.
    std::array<bool Config::*, SOURCES.size()> out{};
    for (std::size_t i = 0; i < SOURCES.size(); ++i) {
      if (!SOURCES[i].read_switch.empty())
        out[i] = std::get<bool Config::*>(find_setting(SOURCES[i].read_switch)->field);
    }
    return out;
  }();
  for (std::size_t i = 0; i < SOURCES.size(); ++i) {
    // A source without a switch counts as on, and so does a key that is not in SOURCES, through
    // the return after the loop.
    if (SOURCES[i].key == source) return switches[i] == nullptr || this->*switches[i];
  }
  return true;
}

bool Config::undated_for(std::string_view source) const {
  // Mail has its own setting; other sources share include_undated.
  return is_mail_source(source) ? mail_include_undated : include_undated;
}

std::optional<std::string_view> Config::rejection(const Signal& s) const {
  // The order of the tests decides which reason is reported when several apply: a group message
  // from a source that is off is "source_off", not "groups". The reasons are string literals, so
  // the returned view does not depend on the record or the signal.
  if (!reads(s.source)) return "source_off";
  bool mail = is_mail_source(s.source);
  if (s.is_group && !include_groups && is_chat_source(s.source)) return "groups";
  if (s.direction == Direction::Outbound) {
    // The two settings do not overlap: mail_include_sent decides for mail, include_outbound for
    // the rest.
    if (mail && !mail_include_sent) return "sent_mail";
    if (!mail && !include_outbound) return "outbound";
  }
  auto listed = [&](const std::vector<std::string>& list) {
    auto has = [&](const std::optional<std::string>& id) {
      // Matching is exact, and an absent id matches nothing.
      return id && std::find(list.begin(), list.end(), *id) != list.end();
    };
    return has(s.sender) || has(s.thread_id);
  };
  // Exclusion is tested first, so it wins: with include = ["a"] and exclude = ["b"], a message
  // from a in thread b is rejected.
  if (!exclude.empty() && listed(exclude)) return "thread";
  // An empty include list sets no limit; once it has an entry, a message whose sender and thread
  // are both unlisted is rejected.
  if (!include.empty() && !listed(include)) return "thread";
  return std::nullopt;
}

}  // namespace ferrowin::core

// A settings file is edited by hand. Any text must load or fail with a ConfigError. Whenever toml++ reads
// the text, a write must either leave text that toml++ reads as the same document with only the written
// values set, or refuse with a ConfigError and leave the file byte for byte as it was. The input is used
// twice: as the text itself, and as a choice of hand-written pieces put together, which reaches the
// forms a person writes far sooner than mutated bytes do.
#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/settings_writer.hpp"
#include "util/files.hpp"

namespace {

namespace core = ferrowin::core;

// Lines a person might write. Put together at random most give valid TOML; those that do not (a table
// defined twice, a key in an inline table) are only checked not to crash.
constexpr std::string_view PIECES[] = {
    "[scope]\n",
    "[ scope ] # mine\n",
    "[\"scope\"]\n",
    "['scope']\n",
    "[\"sc\\u006fpe\"]\n",
    "[scope.sub]\n",
    "[ scope . 'sub' ]\n",
    "[[scope.list]]\n",
    "[[scope]]\n",
    "[run]\n",
    "[addons]\n",
    "[other]\n",
    "[other.scope]\n",
    "[[other]]\n",
    "[scope.lookback_days]\n",
    "lookback_days = 30\n",
    "\"lookback_days\" = 3 # c\n",
    "'lookback_days'=3\n",
    "\t\"look\\u0062ack_days\" = 2\n",
    "lookback_days = \"\"\"\n30\"\"\"\n",
    "lookback_days = [\n 1, # c\n 2 ]\n",
    "lookback_days.x = 1\n",
    "include_groups = true\n",
    "  include_groups=false#c\n",
    "scope.lookback_days = 30\n",
    "scope . include_groups = false\n",
    "\"scope\".\"read_gmail\" = true\n",
    "scope.sub.x = 1\n",
    "scope = { lookback_days = 1 }\n",
    "scope = {}\n",
    "scope = 1\n",
    "sub.lookback_days = 1\n",
    "run.calendar_target = 'x'\n",
    "calendar_target = 'x' # c\n",
    "addons.orvel = false\n",
    "orvel = true\n",
    "'gantrey' = 0\n",
    "a.b = 1\n",
    "\"scope.lookback_days\" = 1\n",
    "scope.\"lookback_days.x\" = 1\n",
    "'' = 1\n",
    "w = \"\"\"a\\\\\"\"\"\n",
    "k = \"\\\\\" # \"\n",
    "x = \"\"\"\n[scope]\nlookback_days = 1\n\"\"\"\n",
    "y = '''\n[scope]\n'''\n",
    "z = [\n  [1], # [scope]\n  \"[scope]\",\n]\n",
    "s = \"[scope] \\\" # x\"\n",
    "t = '[scope]'\n",
    "u = \"\"\"a\\\n  b\\\"\"\"\"\"\n",
    "v = ''''x'''''\n",
    "e = \"\"\n",
    "d = 1979-05-27 07:32:00Z # c\n",
    "inl = { a = [1, {b = \"}\"}], c = '#' }\n",
    "\n",
    "# comment [scope]\n",
    "  \t\n",
    "[scope]",
    " # c",
    "n = 1",
};
constexpr std::size_t PIECE_COUNT = sizeof(PIECES) / sizeof(PIECES[0]);

// Each byte picks a piece, except that a byte from 0xF0 up puts the next byte in as it is. A first byte
// with its low bit set makes every line end in CR LF.
std::string assemble(const std::uint8_t* data, std::size_t size) {
  std::string out;
  const bool crlf = size > 0 && (data[0] & 1) != 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF0 && i + 1 < size) {
      out.push_back(static_cast<char>(data[++i]));
      continue;
    }
    for (char c : PIECES[data[i] % PIECE_COUNT]) {
      if (c == '\n' && crlf) out.push_back('\r');
      out.push_back(c);
    }
  }
  return out;
}

std::optional<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

std::string canonical(const toml::table& t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

void write_plain(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string read_plain(const std::filesystem::path& file) {
  return ferrowin::util::read_file(file).value_or("<gone>");
}

// One write: its table, its values as the writer takes them, and the values toml++ must then read.
struct Write {
  std::string_view table;
  core::SettingValues values;
  void (*expect)(toml::table&);
};

const Write WRITES[] = {
    {"scope",
     {{"include_groups", "false"}, {"lookback_days", "9"}},
     [](toml::table& t) {
       t.insert_or_assign("include_groups", false);
       t.insert_or_assign("lookback_days", std::int64_t{9});
     }},
    {"run",
     {{"calendar_target", "\"me@example.com\""}},
     [](toml::table& t) { t.insert_or_assign("calendar_target", "me@example.com"); }},
    {"addons", {{"orvel", "true"}}, [](toml::table& t) { t.insert_or_assign("orvel", true); }},
};

// The text edit alone, against toml++: refused, or exactly the old document with the values set.
void check_edit(const std::string& text, const toml::table& before, const Write& w) {
  std::string after;
  try {
    after = core::set_in_table(text, w.table, w.values, "fuzz", false);
  } catch (const core::ConfigError&) {
    return;
  }
  std::optional<toml::table> read = parse(after);
  if (!read) __builtin_trap();
  toml::table expected = before;
  if (!expected.contains(w.table)) expected.insert(w.table, toml::table{});
  toml::table* t = expected[w.table].as_table();
  if (t == nullptr) __builtin_trap();  // a value or a list of tables in its place must have been refused
  w.expect(*t);
  if (canonical(expected) != canonical(*read)) __builtin_trap();
}

// The writer on a file: loads after, or refused with the file untouched.
void check_file(const std::filesystem::path& file, const std::string& text, bool valid) {
  write_plain(file, text);
  std::string expected;
  try {
    expected = core::set_in_table(text, "scope", WRITES[0].values, file.string(), !valid);
  } catch (const core::ConfigError&) {
    expected = text;
  }
  try {
    core::write_scope(file, {{"include_groups", false}, {"lookback_days", 9}});
  } catch (const core::ConfigError&) {
    if (read_plain(file) != text) __builtin_trap();
    return;
  }
  if (read_plain(file) != expected) __builtin_trap();
  if (valid) {
    try {
      auto cfg = core::Config::load(file);
      if (cfg.include_groups || cfg.lookback_days != 9) __builtin_trap();
    } catch (const core::ConfigError&) {
      // Another value of the wrong kind (batch_limit = "x") still stops loading, as it did before.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = ferrowin::util::make_private_temp_dir("ferrowin-fuzz-");
  const auto file = dir / "config.toml";
  const std::string raw(reinterpret_cast<const char*>(data), size);
  write_plain(file, raw);
  try {
    core::Config::load(file);
  } catch (const core::ConfigError&) {
  }
  for (const std::string& text : {raw, assemble(data, size)}) {
    const std::optional<toml::table> before = parse(text);
    if (before) {
      for (const Write& w : WRITES) check_edit(text, *before, w);
    }
    check_file(file, text, before.has_value());
  }
  return 0;
}

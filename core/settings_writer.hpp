#pragma once

// The text edit under the settings writers (core/config.hpp declares the writers themselves).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::core {

// Keys and the TOML text of their new values, in the order new lines are added.
using SettingValues = std::vector<std::pair<std::string, std::string>>;

// `text` with each of `values` set in the top-level table `table` (a bare name, as are the keys),
// every other byte kept. A key already there has only its value replaced, wherever the table is
// written as a [table] header or as `table.key` lines at the top of the file; a missing key is added
// after the table's last pair (or a new [table] goes at the end). Throws ConfigError naming `file` and
// the line when the table or a key cannot be changed in place: the table is an inline table, a list of
// tables or a plain value; the key is itself a table; or, unless `lenient`, a line cannot be read.
// `lenient` is for text that is not valid TOML to begin with: such lines are then kept as they are.
std::string set_in_table(std::string_view text, std::string_view table, const SettingValues& values,
                         std::string_view file, bool lenient);

}  // namespace ferrowin::core

#pragma once

// The command line's mistakes in plain words. The parser's own messages name its internals ("At Most 1
// required but received 2") and list what it did not expect in the order it read them, which is not
// the order they were typed.

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::app {

// The port named by a --port value: a whole number from 1 to 65535, nothing else. Absent otherwise.
std::optional<int> port_number(const std::string& text);

// An option that lacks its value (the next argument is missing or is itself an option) or is given
// more than once, in words; absent when there is none. The parser takes either without a word.
std::optional<std::string> option_problem(const std::vector<std::string>& args);

// What is wrong with `args` (the command line without the program name), in words for the person
// who typed it, given the parser's kind of error (its name, such as "ExtrasError") and message.
// Never fails; the parser's message is the last resort.
std::string explain_arguments(const std::vector<std::string>& args, const std::string& kind,
                              const std::string& message);

}  // namespace ferrowin::app

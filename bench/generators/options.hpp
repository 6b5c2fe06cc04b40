#pragma once

// "--name value" options of the generator tools.

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace ferrowin::bench {

// Stores one option's value; false when the value does not fit.
using OptionSetter = std::function<bool(std::string_view value)>;

// A setter that reads the whole value as a number of the target's type.
template <typename T>
OptionSetter number_into(T& into) {
  return [&into](std::string_view value) {
    std::istringstream in{std::string(value)};
    in >> into;
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
  };
}

// A setter that keeps the value as text.
inline OptionSetter text_into(std::string& into) {
  return [&into](std::string_view value) {
    into = std::string(value);
    return true;
  };
}

// Reads "--name value" pairs from the command line into their setters. Returns what is wrong (an
// unknown option, a missing or unfitting value), or an empty text when all is well.
inline std::string read_options(int argc, char** argv,
                                const std::map<std::string_view, OptionSetter>& setters) {
  for (int i = 1; i < argc; i += 2) {
    std::string_view name = argv[i];
    auto setter = setters.find(name);
    if (setter == setters.end()) return "unknown option " + std::string(name);
    if (i + 1 >= argc) return std::string(name) + " needs a value";
    if (!setter->second(argv[i + 1])) return std::string(name) + ": not a number: " + argv[i + 1];
  }
  return {};
}

}  // namespace ferrowin::bench

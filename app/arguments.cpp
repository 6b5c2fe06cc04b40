#include "app/arguments.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace ferrowin::app {

namespace {

struct ValueOption {
  std::string_view name;
  std::string_view value;  // what the value is, for "needs a value"
};

constexpr std::array<ValueOption, 2> VALUE_OPTIONS{{
    {"--config", "the path of a settings file"},
    {"--port", "a port number from 1 to 65535"},
}};
constexpr std::array<std::string_view, 5> FLAGS{"-h", "--help", "--version", "--no-browser", "--windowed"};
constexpr std::array<std::string_view, 2> COMMANDS{"check", "scan"};
// Every long option, for the guess at what a mistyped one meant.
constexpr std::array<std::string_view, 6> LONG_OPTIONS{"--config",     "--port",     "--help",
                                                       "--no-browser", "--windowed", "--version"};

const ValueOption* value_option(std::string_view arg) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    if (arg == option.name ||
        (arg.starts_with(option.name) && arg.size() > option.name.size() && arg[option.name.size()] == '='))
      return &option;
  }
  return nullptr;
}

bool is_flag(std::string_view arg) {
  return std::find(FLAGS.begin(), FLAGS.end(), arg) != FLAGS.end();
}

bool is_command(std::string_view arg) {
  return std::find(COMMANDS.begin(), COMMANDS.end(), arg) != COMMANDS.end();
}

// The one long option that begins with the same letter as `arg` (dashes aside), when there is one.
std::optional<std::string_view> meant(std::string_view arg) {
  const auto letters = arg.find_first_not_of('-');
  if (letters == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> found;
  for (const std::string_view option : LONG_OPTIONS) {
    if (option[2] != arg[letters]) continue;
    if (found) return std::nullopt;
    found = option;
  }
  return found;
}

// The first argument the command line does not take, as typed, with what was wrong with it.
std::optional<std::string> first_unexpected(const std::vector<std::string>& args) {
  bool command_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (const ValueOption* option = value_option(arg)) {
      if (arg == option->name) ++i;  // its value follows
      continue;
    }
    if (is_flag(arg)) continue;
    if (is_command(arg)) {
      if (command_seen) return "one command at a time: check or scan, not both";
      command_seen = true;
      continue;
    }
    if (arg.starts_with("-")) {
      std::string said = "there is no option " + arg;
      if (const auto guess = meant(arg)) said += " (did you mean " + std::string(*guess) + "?)";
      return said;
    }
    return "\"" + arg + "\" is not a command; the commands are check and scan";
  }
  return std::nullopt;
}

// How often `option` was given, in either form, and whether one of them lacked its value.
struct Given {
  int times = 0;
  bool without_value = false;
};
Given given(const std::vector<std::string>& args, std::string_view option) {
  Given out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const ValueOption* named = value_option(args[i]);
    if (named == nullptr || named->name != option) continue;
    ++out.times;
    if (args[i] == option) {
      // A value that is itself an option was not meant as the value.
      const bool next_is_option =
          i + 1 < args.size() && (value_option(args[i + 1]) != nullptr || is_flag(args[i + 1]));
      if (i + 1 == args.size() || next_is_option) {
        out.without_value = true;
      } else {
        ++i;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<int> port_number(const std::string& text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, port);
  if (text.empty() || error != std::errc() || at != end || port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<std::string> option_problem(const std::vector<std::string>& args) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    const Given g = given(args, option.name);
    if (g.without_value) return std::string(option.name) + " needs a value: " + std::string(option.value);
    if (g.times > 1)
      return std::string(option.name) + " is given " + std::to_string(g.times) + " times; give it once";
  }
  return std::nullopt;
}

std::string explain_arguments(const std::vector<std::string>& args, const std::string& kind,
                              const std::string& message) {
  if (auto problem = option_problem(args)) return *problem;
  if (kind == "ExtrasError") {
    if (auto said = first_unexpected(args)) return *said;
  }
  return message;
}

}  // namespace ferrowin::app

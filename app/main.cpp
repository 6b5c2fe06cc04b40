#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The desktop entry starts the program with "--app" alone: it then picks its own settings file and
  // port and runs as the windowed app, as a double-clicked application would.
  if (args.size() == 1 && args[0] == "--app") return ferrowin::app::run();
  return ferrowin::app::main(args);
}

// ferrowin-fake-model: the fake local model server on its own, for scripts and benchmarks. Prints its
// API address on the first line, answers every chat request at once with the default verdict, and
// stops when its standard input ends.

#include <iostream>
#include <string>

#include "tests/support/fake_model.hpp"

int main() {
  ferrowin::testing::FakeModelServer server;
  std::cout << server.url() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

// ferrowin-fake-site: the product's site as a program, for tests that are not C++.
//
//   ferrowin-fake-site --publish BUNDLE VERSION
//
// Makes an update key pair, writes its public half into BUNDLE/update-key (as a build given that key
// would have installed it), and serves BUNDLE itself as VERSION: /version.json offering it, the zip of
// a copy whose version file says VERSION, and its signature. Prints one JSON line {"url":
// "http://127.0.0.1:N"} once it serves, then serves until its standard input closes or it is told to
// stop (SIGTERM, SIGINT).

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fake_site.hpp"
#include "tests/support/update_archive.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "--publish") {
    std::cerr << "usage: ferrowin-fake-site --publish BUNDLE VERSION\n";
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

  const fs::path bundle = argv[2];
  const std::string version = argv[3];
  const ferrowin::testing::KeyPair key;
  std::ofstream(bundle / "update-key") << key.public_base64() << "\n";

  char pattern[] = "/tmp/ferrowin-fake-site-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const std::string top = "ferrowin-" + version;
  fs::copy(bundle, work / top, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::ofstream(work / top / "version") << version << "\n";
  fs::permissions(work / top / "version", fs::perms(0644));
  ferrowin::testing::write_zip(work / "update.zip", ferrowin::testing::items_of(work / top, top));
  std::stringstream archive;
  archive << std::ifstream(work / "update.zip", std::ios::binary).rdbuf();
  fs::remove_all(work);

  ferrowin::testing::FakeSite site;
  const std::string name = "/downloads/" + top + ".zip";
  site.set_file(name, archive.str(), "application/zip");
  site.set_file(name + ".sig", key.sign(archive.str()) + "\n", "text/plain");
  site.set_file(
      "/version.json",
      nlohmann::json{{"version", version}, {"url", site.url() + name}, {"notes", "A newer build"}}.dump(),
      "application/json");
  std::cout << nlohmann::json{{"url", site.url()}}.dump() << std::endl;

  // Standard input closing ends the run as a signal does: a test that dies takes the fake with it.
  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

// ferrowin-exchange A B: A takes B's place and B takes A's, in one step of the file system, or nothing
// changes. Both must exist on the same file system. Exit status 0 when exchanged, 1 when not (the
// reason on standard error), 2 for a wrong call.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: ferrowin-exchange A B\n", stderr);
    return 2;
  }
  if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
    std::fprintf(stderr, "ferrowin-exchange: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

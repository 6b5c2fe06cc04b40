/*
 * Checks the steps between a downloaded archive and a bundle that may be installed: the signature,
 * unpacking, finding the bundle and trying its program. Archives are built entry by entry, so
 * their names, modes and links can be ones that a normal folder would not give. Refusals are told
 * apart by their text: message_of turns an UpdateError into its message and the absence of one
 * into an empty string. Each test that needs files works in a Sandbox of its own.
 */
#include "updates/bundle.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sandbox.hpp"
#include "tests/support/update_archive.hpp"
#include "updates/version.hpp"

namespace ferrowin::updates {
namespace {

namespace fs = std::filesystem;

using testing::KeyPair;
using Item = testing::ZipItem;

// Returns the path it was given, so that an archive can be made inside the call that unpacks it.
fs::path make_zip(const fs::path& path, const std::vector<Item>& items) {
  testing::write_zip(path, items);
  return path;
}

// Only UpdateError is caught; another kind of exception passes through and fails the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

// Everything under `root`, as names relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // With an error code, a missing `root` gives an empty list instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Prints the same version whatever its arguments, so verify_bundle can accept it only as 0.2.0.
const std::string RUNNABLE = "#!/bin/sh\necho ferrowin 0.2.0\n";

// There are no entries for bin, share and lib, so unpack has to make those folders itself. The
// link is relative and stays inside the bundle, which is the kind that must be kept.
std::vector<Item> good_bundle() {
  return {{"ferrowin-0.2.0/", "", S_IFDIR | 0755},
          {"ferrowin-0.2.0/bin/ferrowin", RUNNABLE, S_IFREG | 0755},
          {"ferrowin-0.2.0/share/page.html", "<html>", S_IFREG | 0644},
          {"ferrowin-0.2.0/lib/libx.so.1", "lib", S_IFREG | 0644},
          {"ferrowin-0.2.0/lib/libx.so", "libx.so.1", S_IFLNK | 0777}};
}

TEST(Unpack, KeepsModesAndLinksInside) {
  testing::Sandbox box;
  const fs::path staging = box.path("staging");
  fs::create_directories(staging);
  unpack(make_zip(box.path("u.zip"), good_bundle()), staging);
  const fs::path bundle = staging / "ferrowin-0.2.0";
  struct stat info {};
  ASSERT_EQ(::stat((bundle / "bin/ferrowin").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0755);
  ASSERT_EQ(::stat((bundle / "share/page.html").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644);
  EXPECT_TRUE(fs::is_symlink(bundle / "lib/libx.so"));
  EXPECT_EQ(fs::read_symlink(bundle / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(find_bundle(staging), bundle);
  EXPECT_NO_THROW(verify_bundle(bundle, "0.2.0"));
  // The program runs well but answers 0.2.0, so it is refused when 0.3.0 is expected.
  EXPECT_EQ(message_of([&] { verify_bundle(bundle, "0.3.0"); }), NOT_RUNNABLE);
}

// Each hostile archive is refused before anything is written, inside the staging folder or beside it.
TEST(Unpack, RefusesHostileArchivesBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::string_view message;
  };
  // The harmless ok.txt comes first in each archive: an unpacker that checked each entry only as
  // it wrote it would leave that file behind. In a/../../escaped.txt the first step back only
  // undoes "a" and the second leaves the folder, so looking at the start of a name is not enough.
  const std::vector<Case> cases{
      {"a name leaving the folder", {{"ok.txt", "x"}, {"../escaped.txt", "x"}}, UNSAFE_PATH},
      {"a deeper name leaving it", {{"ok.txt", "x"}, {"a/../../escaped.txt", "x"}}, UNSAFE_PATH},
      {"an absolute name", {{"ok.txt", "x"}, {"/tmp/escaped.txt", "x"}}, UNSAFE_PATH},
      {"a backslash", {{"ok.txt", "x"}, {"a\\..\\escaped.txt", "x"}}, UNSAFE_PATH},
      {"a link to a folder outside", {{"ok.txt", "x"}, {"out", "../../etc", S_IFLNK | 0777}}, UNSAFE_PATH},
      {"a link to an absolute path", {{"ok.txt", "x"}, {"out", "/etc", S_IFLNK | 0777}}, UNSAFE_PATH},
      {"a character device", {{"ok.txt", "x"}, {"tty", "", S_IFCHR | 0666}}, UNSAFE_PATH},
      {"a pipe", {{"ok.txt", "x"}, {"fifo", "", S_IFIFO | 0644}}, UNSAFE_PATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Sandbox box;
    const fs::path staging = box.path("staging");
    fs::create_directories(staging);
    const fs::path archive = make_zip(box.path("u.zip"), c.items);
    EXPECT_EQ(message_of([&] { unpack(archive, staging); }), c.message);
    // The list is read with front() only when the check fails, and then it is not empty.
    EXPECT_TRUE(tree(staging).empty()) << "written: " << tree(staging).front();
    // A name such as ../escaped.txt would land here, beside the staging folder, so the sandbox's
    // own listing has to be unchanged as well.
    EXPECT_EQ(tree(box.root()), (std::vector<std::string>{"staging", "u.zip"}));
  }
}

TEST(Unpack, BoundsTheEntriesAndTheBytes) {
  testing::Sandbox box;
  const fs::path staging = box.path("staging");
  fs::create_directories(staging);
  // A zip bomb: a small archive of zeros that claims and unpacks to far more than the limit.
  const fs::path bomb = make_zip(box.path("bomb.zip"), {{"zeros", std::string(8 << 20, '\0')}});
  // The file itself is below the 1 MiB limit used next, so the refusal can only come from the 8
  // MiB it unpacks to.
  EXPECT_LT(fs::file_size(bomb), 1U << 20);
  EXPECT_EQ(message_of([&] { unpack(bomb, staging, {.max_bytes = 1 << 20, .max_entries = 10}); }), TOO_LARGE);
  EXPECT_TRUE(tree(staging).empty());
  std::vector<Item> many;
  // Twenty entries of one byte each: it is their number that passes the limit of 10, not their
  // size.
  for (int i = 0; i < 20; ++i) many.push_back({"f" + std::to_string(i), "x"});
  EXPECT_EQ(message_of([&] { unpack(make_zip(box.path("many.zip"), many), staging, {.max_entries = 10}); }),
            TOO_LARGE);
  box.write("not.zip", "this is not a zip archive");
  EXPECT_EQ(message_of([&] { unpack(box.path("not.zip"), staging); }), UNREADABLE);
}

TEST(Bundle, NoneAtTheTopOrNothingRunnable) {
  testing::Sandbox box;
  fs::create_directories(box.path("staging/loose"));
  // A folder without bin/ferrowin is not taken for a bundle.
  EXPECT_FALSE(find_bundle(box.path("staging")).has_value());
  box.write("staging/b/bin/ferrowin", RUNNABLE);  // not executable
  // Finding a bundle does not ask whether its program can run; that is left to verify_bundle.
  ASSERT_TRUE(find_bundle(box.path("staging")).has_value());
  EXPECT_EQ(message_of([&] { verify_bundle(box.path("staging/b"), "0.2.0"); }), NOT_RUNNABLE);
  // Folders normally carry execute bits too, so a test of those bits alone would let this one
  // through.
  fs::create_directories(box.path("staging/c/bin/ferrowin"));  // a folder, not a program
  EXPECT_EQ(message_of([&] { verify_bundle(box.path("staging/c"), "0.2.0"); }), NOT_RUNNABLE);
  // The exec puts sleep in the shell's place, so there is one process and not a shell with a
  // child. It would take 30 seconds against the 300 ms allowed below.
  box.write("staging/d/bin/ferrowin", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(box.path("staging/d/bin/ferrowin").c_str(), 0755);
  EXPECT_EQ(
      message_of([&] { verify_bundle(box.path("staging/d"), "0.2.0", std::chrono::milliseconds(300)); }),
      NOT_RUNNABLE);
}

TEST(Signature, OnlyTheBuildsKeySigningTheseBytes) {
  const KeyPair ours;
  const KeyPair theirs;
  const std::string archive = "PK\x03\x04 the archive's bytes";
  const std::string sig = ours.sign(archive);
  EXPECT_TRUE(signature_matches(archive, sig, ours.public_raw()));
  // Signature files usually end with a newline, which must not spoil the match.
  EXPECT_TRUE(signature_matches(archive, sig + "\n", ours.public_raw()));
  EXPECT_FALSE(signature_matches(archive + " ", sig, ours.public_raw()));             // altered on the way
  EXPECT_FALSE(signature_matches(archive, theirs.sign(archive), ours.public_raw()));  // signed by another
  EXPECT_FALSE(signature_matches(archive, "not base64!", ours.public_raw()));
  // Forty base64 characters decode to 30 bytes, while a signature has 64.
  EXPECT_FALSE(signature_matches(archive, sig.substr(0, 40), ours.public_raw()));
  EXPECT_FALSE(signature_matches(archive, sig, ""));
  // Without its first byte the key is 31 bytes long, one too few.
  EXPECT_FALSE(signature_matches(archive, sig, ours.public_raw().substr(1)));
}

}  // namespace
}  // namespace ferrowin::updates

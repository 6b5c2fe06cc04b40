#include "util/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/fd.hpp"

namespace fs = std::filesystem;

namespace ferrowin::util {

namespace {

std::string describe_errno(const fs::path& path, std::string_view doing, int err) {
  return std::string(doing) + " " + path.string() + ": " + std::strerror(err);
}

void fsync_dir(const fs::path& dir) {
  const Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

void create_private_folders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) create_private_folders(parent);
  if (::mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    throw FileError(describe_errno(dir, "cannot create folder", errno));
  }
  if (!fs::is_directory(dir, ec)) throw FileError("cannot create folder " + dir.string() + ": not a folder");
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

fs::path expand_user(std::string_view path) {
  if (path == "~") return home_dir();
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return home_dir() / fs::path(path.substr(2));
  return fs::path(path);
}

void write_file_atomic(const fs::path& path, std::string_view contents) {
  fs::path dir = path.parent_path();
  if (!dir.empty()) create_private_folders(dir);
  std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." + path.filename().string() + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // created 0600
  if (!fd.valid()) throw FileError(describe_errno(path, "cannot write", errno));
  fs::path tmp(name.data());
  auto fail = [&](std::string_view doing) {
    int err = errno;
    fd.reset();
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, doing, err));
  };
  ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  while (!contents.empty()) {
    ssize_t n = ::write(fd.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) fail("cannot flush");
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, "cannot write", err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    throw FileError(describe_errno(path, "cannot replace", err));
  }
  fsync_dir(dir);
}

std::optional<std::string> read_file(const fs::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError(describe_errno(path, "cannot read", errno));
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(describe_errno(path, "cannot read", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

fs::path make_private_temp_dir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + std::string(prefix) +
                     "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {  // mkdtemp creates the folder with mode 0700
    throw FileError("cannot create a private temporary folder: " + std::string(std::strerror(errno)));
  }
  return fs::path(name.data());
}

void remove_tree_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace ferrowin::util

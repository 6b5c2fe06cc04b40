/*
 * Takes an update archive from signed bytes to a program that has been seen to run.
 * signature_matches judges the raw archive, unpack writes it out, find_bundle picks the folder
 * with the program and verify_bundle runs it; the caller puts these steps in order. Inside unpack,
 * list turns the archive's directory into Entry values and refuses the whole archive at the first
 * bad one, and only then do the write steps work from that list. Unpacking and verifying report
 * trouble by throwing UpdateError through fail, while the key and signature functions answer
 * absent or false.
 */
#include "updates/bundle.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "updates/version.hpp"
#include "util/fd.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ED25519_KEY_BYTES = 32;
constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;
constexpr std::size_t LONGEST_LINK = 4096;

// Strict Base64: padding is required and a character outside the alphabet, an inner "=" included,
// gives absent. Empty text decodes to an empty string, so callers must check the length they need.
// Example: "TWE=" has one pad; T and W make 12 bits, which gives a byte and leaves 4, E makes that
// 10, which gives the second byte, and the last 2 bits are dropped.
std::optional<std::string> from_base64(std::string_view text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text = util::trim(text);
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text.substr(0, text.size() - pads)) {
    const std::size_t v = ALPHABET.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // The buffer is never cleared: old bits fall off the top of the unsigned value, and the mask
    // below takes just the 8 bits wanted.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

enum class Kind { File, Folder, Link, Unsafe };

// What list found out about one archive entry. `mode` stays 0644 when the archive records no Unix
// mode, and `index` is what write_file uses to open the content again.
struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  Kind kind = Kind::File;
  mode_t mode = 0644;
  std::uint64_t size = 0;
  std::string target;  // of a link
};

// Closes by discarding, so nothing is ever written back to the archive.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

[[noreturn]] void fail(std::string_view message) {
  throw UpdateError(std::string(message));
}

// A name made of plain parts only: relative, no "..", no "\" or NUL. Folder names end in "/".
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Compares whole parts, so "a/../b" is refused while "..a" passes. Without a further slash
  // `find` gives npos; the min turns that into the end of the name, and the loop stops after the
  // last part.
  std::size_t from = 0;
  while (from < name.size()) {
    const std::size_t slash = std::min(name.find('/', from), name.size());
    if (name.substr(from, slash - from) == "..") return false;
    from = slash + 1;
  }
  return true;
}

// Whether a link at `name` pointing to `target` stays inside the folder, judged on the names alone.
bool link_stays_inside(std::string_view name, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  // The target counts from the link's own folder. A link "lib/a/x" to "../b" resolves to "lib/b"
  // and passes; "lib/x" to "../../etc" resolves to "../etc" and is refused.
  const fs::path resolved =
      (fs::path(std::string(name)).parent_path() / std::string(target)).lexically_normal();
  const std::string text = resolved.generic_string();
  return text != ".." && !text.starts_with("../") && !resolved.is_absolute();
}

std::string read_entry(zip_t* z, zip_uint64_t index, std::size_t most) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z, index, 0), zip_fclose);
  if (!f) fail(UNREADABLE);
  // One byte more than allowed, so that content over the limit shows: with a limit of 4096 a read
  // of 4097 bytes fails, where an exact buffer would cut it short unnoticed.
  std::string out(most + 1, '\0');
  const zip_int64_t n = zip_fread(f.get(), out.data(), out.size());
  if (n < 0 || static_cast<std::size_t>(n) > most) fail(UNREADABLE);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Checks all entries without writing anything. The sizes added up here are the declared ones,
// which lets an honest but huge archive fail early; write_file counts the real bytes.
std::vector<Entry> list(zip_t* z, const UnpackLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  if (count < 0) fail(UNREADABLE);
  if (static_cast<std::uint64_t>(count) > limits.max_entries) fail(TOO_LARGE);
  std::vector<Entry> out;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) fail(UNREADABLE);
    Entry e;
    e.index = i;
    e.name = st.name;
    // An entry without a declared size counts as 0 here and is held back only by the budget in
    // write_file.
    e.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    if (!plain_name(e.name)) fail(UNSAFE_PATH);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    // The upper 16 bits are a Unix mode only if the entry says it was made on Unix: 0x81ED0000
    // gives 0100755, a regular file with mode 0755. Otherwise the mode stays 0 and the name alone
    // tells a folder from a file.
    if (zip_file_get_external_attributes(z, i, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
      mode = static_cast<mode_t>(attributes >> 16);
    const mode_t type = mode & S_IFMT;
    // A trailing "/" makes a folder whatever type is recorded. `back` needs a name that isn't
    // empty, which plain_name has ensured.
    if (e.name.back() == '/' || type == S_IFDIR) {
      e.kind = Kind::Folder;
    } else if (type == S_IFLNK) {
      e.kind = Kind::Link;
    } else if (type == 0 || type == S_IFREG) {
      e.kind = Kind::File;
    } else {
      fail(UNSAFE_PATH);  // a device, a pipe or a socket has no place in a build
    }
    if (mode != 0) e.mode = mode & 0777;
    if (e.kind == Kind::Link) {
      // The target is stored as the link's content, so it has to be read now to be judged before
      // the first write.
      e.target = read_entry(z, i, LONGEST_LINK);
      if (!link_stays_inside(e.name, e.target)) fail(UNSAFE_PATH);
    }
    total += e.size;
    if (total > limits.max_bytes) fail(TOO_LARGE);
    out.push_back(std::move(e));
  }
  return out;
}

// Writes one file and takes its bytes off `budget`, which all files of the archive share. O_EXCL
// makes a second entry of the same name fail instead of overwriting the first.
void write_file(zip_t* z, const Entry& e, const fs::path& to, std::uint64_t& budget) {
  fs::create_directories(to.parent_path());
  util::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) fail(UNREADABLE);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z, e.index, 0), zip_fclose);
  if (!f) fail(UNREADABLE);
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), chunk.data(), chunk.size());
    if (n < 0) fail(UNREADABLE);
    if (n == 0) break;
    // The sizes in the listing are the archive's word; the bytes that come out are counted too.
    if (static_cast<std::uint64_t>(n) > budget) fail(TOO_LARGE);
    budget -= static_cast<std::uint64_t>(n);
    // A write may take fewer bytes than it was offered, so the rest of the chunk is offered again.
    for (zip_int64_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), chunk.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) fail(UNREADABLE);
      done += w;
    }
  }
  // Set last and on the open file: until its content is complete the file is 0600, and unlike the
  // mode given to open, this one isn't cut by the umask.
  if (::fchmod(out.get(), e.mode) != 0) fail(UNREADABLE);
}

}  // namespace

std::optional<std::string> public_key_from_base64(std::string_view text) {
  auto key = from_base64(text);
  if (!key || key->size() != ED25519_KEY_BYTES) return std::nullopt;
  return key;
}

// Needs the whole of `data` in memory, as OpenSSL verifies Ed25519 in one call and not piece by
// piece.
bool signature_matches(std::string_view data, std::string_view signature, std::string_view public_key) {
  const auto sig = from_base64(signature);
  if (!sig || sig->size() != ED25519_SIGNATURE_BYTES || public_key.size() != ED25519_KEY_BYTES) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument has to be null: Ed25519 does its own hashing and OpenSSL refuses a
  // separate digest for it.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Compared with 1 because a mismatch gives 0 and other errors may give a negative number, which
  // would read as true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

void unpack(const fs::path& archive, const fs::path& into, const UnpackLimits& limits) {
  int error = 0;
  // ZIP_CHECKCONS has libzip test the archive's structure more strictly and refuse to open it when
  // its records disagree.
  Zip z(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!z) fail(UNREADABLE);
  const std::vector<Entry> entries = list(z.get(), limits);
  std::uint64_t budget = limits.max_bytes;
  try {
    for (const Entry& e : entries) {
      const fs::path to = into / e.name;
      if (e.kind == Kind::Folder) fs::create_directories(to);
      if (e.kind == Kind::File) write_file(z.get(), e, to, budget);
    }
    // Links last, so that no entry is ever written through one.
    for (const Entry& e : entries) {
      if (e.kind != Kind::Link) continue;
      const fs::path to = into / e.name;
      // The archive need not list a link's parent folder as an entry of its own.
      fs::create_directories(to.parent_path());
      fs::create_symlink(e.target, to);
    }
    // Folder modes come after all content, since a read-only folder would refuse the files meant
    // for it. The owner keeps full access so that the folder can later be deleted: 0555 becomes
    // 0755.
    for (const Entry& e : entries) {
      if (e.kind == Kind::Folder) ::chmod((into / e.name).c_str(), e.mode | S_IRWXU);
    }
  } catch (const fs::filesystem_error&) {
    fail(UNREADABLE);
  }
}

std::optional<fs::path> find_bundle(const fs::path& staging) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    // is_directory follows links, so links are ruled out separately. A `staging` that can't be
    // opened yields no entries and so an absent result.
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the choice the same each time.
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    if (fs::exists(folder / "bin" / "ferrowin", ec)) return folder;
  }
  return std::nullopt;
}

void verify_bundle(const fs::path& bundle, std::string_view version, std::chrono::milliseconds limit) {
  const fs::path program = bundle / "bin" / "ferrowin";
  struct stat info {};
  // lstat doesn't follow a link, so a link in the program's place isn't a regular file and fails
  // here.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0)
    fail(NOT_RUNNABLE);
  try {
    const util::ProcessResult answer = util::run_process({program.string(), "--version"}, limit);
    const std::string said(util::trim(answer.out));
    // Accepts the bare version or a line ending in it as a separate word. For "1.4.0", "Ferrowin
    // 1.4.0" passes, and the space in the comparison keeps "Ferrowin 11.4.0" out.
    const bool names_it = said == version || said.ends_with(" " + std::string(version));
    if (!answer.ok() || !names_it) fail(NOT_RUNNABLE);
  } catch (const util::ProcessError&) {
    fail(NOT_RUNNABLE);
  }
}

}  // namespace ferrowin::updates

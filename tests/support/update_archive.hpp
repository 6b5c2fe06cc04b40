/*
 * Makes what an update site publishes: a zip of a bundle folder and a base64 Ed25519 signature
 * over the bytes of that zip. A test lists a folder with items_of, may add entries of its own,
 * writes them with write_zip, then reads the finished file back and signs it with a KeyPair.
 * Because an entry is only a name, bytes and a mode, an archive can hold devices, pipes and
 * escaping names that never exist on disk.
 */
#pragma once

// Signed update archives for tests: an Ed25519 key pair made here with OpenSSL, and a folder zipped
// as a build is published (modes and symbolic links kept).

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::testing {

inline std::string base64(std::string_view data) {
  // Four characters for each started group of three bytes, and one more for the NUL that
  // EVP_EncodeBlock writes. A 32-byte key needs 4 * 11 + 1 = 45; the count returned is 44, and the
  // resize drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each newly constructed object makes a new pair, so two of them act as two different signers.
// Copies share one key, freed with the last of them.
struct KeyPair {
  std::shared_ptr<EVP_PKEY> key;
  KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
      throw std::runtime_error("no Ed25519 key");
    key.reset(made, EVP_PKEY_free);
  }
  std::string public_raw() const {
    // A raw Ed25519 public key is 32 bytes.
    std::string out(32, '\0');
    std::size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string public_base64() const { return base64(public_raw()); }
  // Base64 of the signature of `data`.
  std::string sign(std::string_view data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named, because Ed25519 hashes the message itself. For the same reason the data
    // must be signed in one call and not in pieces.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return base64(sig);
  }
};

// One entry of an archive: a name, its bytes and its Unix mode (type bits included).
struct ZipItem {
  std::string name;
  std::string data;
  // With S_IFLNK here, `data` is the link's target; with S_IFDIR, `data` is not used.
  unsigned mode = S_IFREG | 0644;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const ZipItem& item : items) {
    zip_int64_t index = -1;
    if (S_ISDIR(item.mode)) {
      index = zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument of zip_source_buffer hands this copy to libzip, which frees it with
      // free, so it must come from malloc. libzip reads it only in zip_close. The extra byte keeps
      // the request above zero for an empty file.
      void* copy = std::malloc(item.data.size() + 1);
      std::memcpy(copy, item.data.data(), item.data.size());
      zip_source_t* src = zip_source_buffer(z, copy, item.data.size(), 1);
      index = zip_file_add(z, item.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    // The Unix mode sits in the upper 16 bits of the attributes: S_IFREG | 0644 is 0x81A4 and is
    // stored as 0x81A40000. This is how a reader tells a link from a file.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(item.mode) << 16);
  }
  // The archive is written only here, so a full disk or an unwritable folder shows up at this
  // call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

// Everything under `folder`, named below `top/`, as archive entries.
inline std::vector<ZipItem> items_of(const std::filesystem::path& folder, const std::string& top) {
  namespace fs = std::filesystem;
  // The walk below does not yield `folder` itself, so the top entry is added by hand.
  std::vector<ZipItem> out{{top + "/", "", S_IFDIR | 0755}};
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(it->path());
  // Listing order differs between file systems. Sorting makes it the same everywhere and puts a
  // folder before what it holds.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    // lstat describes a link itself; stat would follow it and the archive would get a copy of the
    // target.
    struct stat info {};
    ::lstat(p.c_str(), &info);
    const std::string name = top + "/" + p.lexically_relative(folder).generic_string();
    if (S_ISDIR(info.st_mode)) {
      out.push_back({name + "/", "", info.st_mode});
    } else if (S_ISLNK(info.st_mode)) {
      out.push_back({name, fs::read_symlink(p).string(), info.st_mode});
    } else {
      std::string data(static_cast<std::size_t>(info.st_size), '\0');
      FILE* f = std::fopen(p.c_str(), "rb");
      if (f == nullptr || std::fread(data.data(), 1, data.size(), f) != data.size())
        throw std::runtime_error("cannot read " + p.string());
      std::fclose(f);
      out.push_back({name, std::move(data), info.st_mode});
    }
  }
  return out;
}

}  // namespace ferrowin::testing

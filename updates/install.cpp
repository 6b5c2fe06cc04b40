/*
 * Replaces the installed folder in two calls. download fetches the archive and its signature,
 * checks and unpacks them into a staging folder and returns it as Staged; install then hands that
 * folder to a detached script, which swaps the folders after the program has quit. Both begin by
 * asking Installation whether this copy may be replaced, and both work in temporary folders beside
 * the installed one. A failure in either removes the temporary folders made so far and leaves as
 * an exception; once the script has been started, deleting them is its job.
 */
#include "updates/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "updates/bundle.hpp"
#include "updates/check.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace ferrowin::updates {

namespace fs = std::filesystem;

namespace {

// remove_leftovers recognises abandoned folders by these two prefixes, so any temporary folder
// made beside the bundle must carry one of them.
constexpr std::string_view STAGING_PREFIX = "ferrowin-update-";
constexpr std::string_view SWAP_PREFIX = "ferrowin-swap-";
constexpr std::string_view EXCHANGE_PROGRAM = "ferrowin-exchange";
// An Ed25519 signature is 88 characters in Base64, so this leaves ample room for white space and
// still bounds a wrong answer.
constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
// install blocks while every file of the new bundle is hashed, so this has to be generous enough
// for a slow disk.
constexpr auto DIGEST_LIMIT = std::chrono::seconds(300);

// The script runs as "swap.sh digest FOLDER" (printing the folder's fingerprint) or as
// "swap.sh swap TARGET NEW STAGING OWN_FOLDER FINGERPRINT EXCHANGE".
constexpr std::string_view SCRIPT = R"SCRIPT(#!/bin/bash
# Puts a verified new Ferrowin folder in place of the installed one, once the installed one has quit.
set -u
export LC_ALL=C

# Every name, kind, mode, link target and file content under a folder, as one SHA-256.
fingerprint() {
  (
    cd -- "$1" || exit 1
    find . -mindepth 1 -printf '%y %m %P %l\0' | sort -z
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum --zero --
  ) | sha256sum | cut -d' ' -f1
}

if [ "${1-}" = digest ]; then
  fingerprint "$2"
  exit
fi
[ "${1-}" = swap ] && [ $# -eq 7 ] || exit 2
target=$2 new=$3 staging=$4 own=$5 expected=$6 exchange=$7

# Started as the desktop starts it, in a session of its own.
start() {
  setsid -f "$1/bin/ferrowin" --app </dev/null >/dev/null 2>&1
}

# Whether any process still runs a program from inside the installed folder.
still_running() {
  local process program
  for process in /proc/[0-9]*; do
    program=$(readlink -- "$process/exe" 2>/dev/null) || continue
    case "$program" in
      "$target"/*) return 0 ;;
    esac
  done
  return 1
}

for _ in $(seq 100); do
  still_running || break
  sleep 0.2
done

# The last check: a copy changed since it was verified never replaces a working one.
if [ "$(fingerprint "$new")" != "$expected" ] || ! "$exchange" "$new" "$target"; then
  rm -rf -- "$staging"
  start "$target"
  rm -rf -- "$own"
  exit 1
fi
# The old version now lies where the new one was staged.
rm -rf -- "$staging"
start "$target"
rm -rf -- "$own"
exit 0
)SCRIPT";

// Being noreturn lets fetch_signature end in a catch block without a return value.
[[noreturn]] void download_failed(const std::string& why) {
  throw UpdateError(std::string(DOWNLOAD_FAILED) + " " + why);
}

// mkdtemp replaces the six X in place, hence the writable string, and creates the folder open to
// its owner alone.
fs::path fresh_folder(const fs::path& beside, std::string_view prefix) {
  std::string pattern = (beside / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) download_failed(std::strerror(errno));
  return pattern;
}

// Folders an install that was cut short left beside the installed one.
void remove_leftovers(const fs::path& beside) {
  // Clearing up is best effort: errors land in `ec` and don't stop the download. It has to run
  // before download makes its own staging folder, which bears the same prefix and would be deleted
  // too.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(beside, ec)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with(STAGING_PREFIX) || name.starts_with(SWAP_PREFIX)) && entry.is_directory(ec) &&
        !entry.is_symlink(ec))
      fs::remove_all(entry.path(), ec);
  }
}

// Streams the archive to disk as it arrives instead of holding it in memory. `to` must not exist
// yet.
void fetch_to_file(const std::string& url, const fs::path& to, const DownloadLimits& limits) {
  util::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) download_failed(std::strerror(errno));
  // Carries errno out of the callback, so that a full disk is reported as such and not as whatever
  // the HTTP client says about a transfer that was broken off.
  int write_error = 0;
  util::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(ANONYMOUS_AGENT)}};
  request.timeout = limits.time;
  request.max_answer_bytes = limits.max_archive_bytes;
  request.follow_redirects = true;
  request.on_body = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
      if (n <= 0) {
        write_error = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  util::HttpResponse answer;
  try {
    answer = util::http_request(request);
  } catch (const util::HttpError& e) {
    download_failed(write_error != 0 ? std::strerror(write_error) : e.what());
  }
  // The file stays behind on this and the other failures; download deletes it along with the
  // staging folder.
  if (answer.status != 200) download_failed("the site answered HTTP " + std::to_string(answer.status) + ".");
  // Forces the data to disk, so a write error the system had put off shows up here.
  if (::fsync(out.get()) != 0) download_failed(std::strerror(errno));
}

std::string fetch_signature(const std::string& url, const DownloadLimits& limits) {
  util::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(ANONYMOUS_AGENT)}};
  request.timeout = limits.time;
  request.max_answer_bytes = MAX_SIGNATURE_BYTES;
  request.follow_redirects = true;
  try {
    const util::HttpResponse answer = util::http_request(request);
    if (answer.status != 200)
      download_failed("its signature could not be fetched (HTTP " + std::to_string(answer.status) + ").");
    return answer.body;
  } catch (const util::HttpError& e) {
    download_failed(e.what());
  }
}

}  // namespace

Installation Installation::running() {
  const auto bundle = running_bundle();
  // Without a bundle the result is an empty Installation, for which cannot_check gives
  // NOT_INSTALLED.
  if (!bundle) return {};
  return at(*bundle);
}

Installation Installation::at(const fs::path& bundle) {
  Installation out;
  out.bundle = bundle;
  // Turns the Base64 text into the raw 32 bytes that signature_matches expects. An empty key
  // stands for a missing or malformed one, and cannot_check reports it as NO_KEY.
  if (const auto text = update_key_in(bundle)) out.key = public_key_from_base64(*text).value_or("");
  return out;
}

std::optional<std::string> Installation::cannot_check() const {
  if (!bundle) return std::string(NOT_INSTALLED);
  if (key.empty()) return std::string(NO_KEY);
  return std::nullopt;
}

// Gives the first reason that applies, as text for the user, or absent when an install may go
// ahead.
std::optional<std::string> Installation::cannot_install() const {
  if (auto no = cannot_check()) return no;
  const std::string where = bundle->generic_string();
  // /usr/lib/ferrowin counts as packaged, /usr/local/lib/ferrowin does not.
  if (where.starts_with("/usr/") && !where.starts_with("/usr/local/")) return std::string(PACKAGED);
  // The parent has to be writable as well, because the staging and swap folders are created there.
  if (::access(bundle->c_str(), W_OK) != 0 || ::access(bundle->parent_path().c_str(), W_OK) != 0) {
    // Two levels up from the bundle: /usr/local/lib/ferrowin gives /usr/local.
    const std::string prefix = bundle->parent_path().parent_path().string();
    namespace words = platform::wording;
    return std::string(words::UPDATE_NOT_YOURS) + " " + prefix + std::string(words::UPDATE_NOT_YOURS_HOW) +
           prefix + std::string(words::UPDATE_NOT_YOURS_END);
  }
  return std::nullopt;
}

Staged download(const Update& update, const Installation& installation, const DownloadLimits& limits) {
  if (auto no = installation.cannot_install()) throw UpdateError(*no);
  const fs::path beside = installation.bundle->parent_path();
  remove_leftovers(beside);
  // Created before the try block, so the handler below knows which folder to delete.
  Staged staged{fresh_folder(beside, STAGING_PREFIX), {}};
  try {
    const fs::path archive = staged.staging / "update.zip";
    fetch_to_file(update.url, archive, limits);
    const std::string signature = fetch_signature(update.url + ".sig", limits);
    std::optional<std::string> bytes;
    try {
      bytes = util::read_file(archive);
    } catch (const std::exception& e) {
      download_failed(e.what());
    }
    // The signature covers the archive as downloaded, so it is checked before unpack parses a
    // single entry. A file that has gone missing counts as a bad signature.
    if (!bytes || !signature_matches(*bytes, signature, installation.key))
      throw UpdateError(std::string(BAD_SIGNATURE));
    // Frees the archive's memory, which can be large, before unpacking starts.
    bytes.reset();
    unpack(archive, staged.staging);
    fs::remove(archive);
    const auto bundle = find_bundle(staged.staging);
    if (!bundle) throw UpdateError(std::string(NO_APPLICATION));
    // The program has to name the version that was offered, so a correctly signed archive of some
    // other version is refused as well.
    verify_bundle(*bundle, update.version);
    staged.bundle = *bundle;
    return staged;
  } catch (...) {
    std::error_code ec;
    // The error code form keeps a failed delete from throwing and replacing the error being passed
    // on.
    fs::remove_all(staged.staging, ec);
    throw;
  }
}

// Returns as soon as the script is running, not when the swap is done. On failure the staging
// folder is gone, so another attempt has to begin with download.
void install(const Staged& staged, const Installation& installation) {
  std::error_code ec;
  // Outside the try block so that both handlers can see it; empty means no swap folder was made
  // yet.
  fs::path swap;
  try {
    // Asked again, as permissions or the folder may have changed since the download.
    if (auto no = installation.cannot_install()) throw UpdateError(*no);
    const fs::path target = *installation.bundle;
    const fs::path exchange = target / "bin" / EXCHANGE_PROGRAM;
    if (::access(exchange.c_str(), X_OK) != 0) throw UpdateError(std::string(NOT_INSTALLED));
    // The script gets a folder of its own because it deletes the staging folder and exchanges the
    // installed one while it runs.
    swap = fresh_folder(target.parent_path(), SWAP_PREFIX);
    const fs::path script = swap / "swap.sh";
    util::write_file_atomic(script, SCRIPT);
    fs::permissions(script, fs::perms(0755));
    // The same script takes the fingerprint now and again just before the swap, so both are
    // computed alike. It covers names, kinds, modes, link targets and contents; a change to any of
    // these in between makes the script keep the installed version.
    const util::ProcessResult digest =
        util::run_process({"/bin/bash", script.string(), "digest", staged.bundle.string()}, DIGEST_LIMIT);
    const std::string fingerprint(util::trim(digest.out));
    // A SHA-256 in hex is 64 characters; any other length means that the digest step didn't
    // deliver.
    if (!digest.ok() || fingerprint.size() != 64) throw UpdateError(std::string(NOT_RUNNABLE));
    // The order must match the script's $1 to $7, and it exits if the count differs. The script
    // waits up to about 20 seconds (100 tries, 0.2 seconds apart) for programs running from the
    // installed folder to end, so the caller should quit soon. This stays the last step: a later
    // throw would delete folders the script is using.
    util::spawn_detached({"/bin/bash", script.string(), "swap", target.string(), staged.bundle.string(),
                          staged.staging.string(), swap.string(), fingerprint, exchange.string()});
  } catch (const UpdateError&) {
    fs::remove_all(staged.staging, ec);
    if (!swap.empty()) fs::remove_all(swap, ec);
    throw;
  } catch (const std::exception& e) {
    fs::remove_all(staged.staging, ec);
    if (!swap.empty()) fs::remove_all(swap, ec);
    throw UpdateError("Could not start the update: " + std::string(e.what()));
  }
}

std::string_view swap_script() {
  return SCRIPT;
}

}  // namespace ferrowin::updates

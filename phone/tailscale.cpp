/*
 * Finds the Tailscale command-line tool and runs it to learn the machine's name and to obtain a
 * certificate for a name. tailscale_name runs the status command and leaves reading its output to
 * tailscale_name_in. fetch_cert has the tool write the certificate and key into a folder and then
 * records the name beside them; cached_cert later judges those same files by age, name and
 * presence. Failures come back as an absent value, or from fetch_cert as text to show.
 */
#include "phone/tailscale.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "phone/phone.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::phone {

namespace {

// Tried in this order, and only after the search path has given nothing.
constexpr std::array<std::string_view, 3> INSTALL_PLACES{"/usr/bin/tailscale", "/usr/local/bin/tailscale",
                                                         "/snap/bin/tailscale"};
constexpr std::string_view NOT_INSTALLED = "Tailscale is not installed.";
constexpr std::string_view NO_CERTIFICATE = "Tailscale gave no certificate.";

std::string user_name() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
    return entry->pw_name;
  // With no name to be had, the literal $USER stays in the hint, for the shell to fill in when the
  // command is run.
  return "$USER";
}

// On Linux only root or the tailnet's operator may ask for a certificate; when that is why it was
// refused, the answer says how to become the operator.
std::string with_operator_hint(std::string reason) {
  static const util::Regex refused(R"(access denied|permission denied|not permitted|operator|must be root)",
                                   util::Regex::CASELESS);
  if (!refused.search(util::to_valid_utf8(reason))) return reason;
  // Closes the tool's own words so that the hint reads as a new sentence: "access denied" becomes
  // "access denied. To let Ferrowin ask for one, ...".
  if (!reason.empty() && reason.back() != '.') reason += '.';
  return reason + " To let Ferrowin ask for one, run once: sudo tailscale set --operator=" + user_name();
}

}  // namespace

std::optional<std::filesystem::path> tailscale_cli() {
  if (auto found = util::find_program("tailscale")) return found;
  for (std::string_view place : INSTALL_PLACES) {
    if (::access(std::string(place).c_str(), X_OK) == 0) return std::filesystem::path(place);
  }
  return std::nullopt;
}

std::optional<std::string> tailscale_name_in(std::string_view status_json) {
  try {
    const nlohmann::json doc =
        util::trim(status_json).empty() ? nlohmann::json::object() : util::parse_json(status_json);
    const nlohmann::json* self = util::member_object(doc, "Self");
    if (self == nullptr) return std::nullopt;
    const nlohmann::json* online = util::member(*self, "Online");
    // Only an explicit false rules the machine out; a missing or non-boolean Online lets the name
    // through.
    if (online != nullptr && online->is_boolean() && !online->get<bool>()) return std::nullopt;
    auto name = util::member_text(*self, "DNSName");
    if (!name) return std::nullopt;
    // The dot has to go before the suffix test, which would fail on a name that still ends in one.
    if (!name->empty() && name->back() == '.') name->pop_back();
    // The size test refuses a name that is the bare suffix with no machine part before it.
    if (name->size() <= MAGIC_DNS_SUFFIX.size() || !name->ends_with(MAGIC_DNS_SUFFIX)) return std::nullopt;
    return name;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> tailscale_name() {
  const auto cli = tailscale_cli();
  if (!cli) return std::nullopt;
  try {
    const auto result = util::run_process({cli->string(), "status", "--json"}, STATUS_LIMIT);
    if (!result.ok()) return std::nullopt;
    return tailscale_name_in(result.out);
  } catch (...) {
    return std::nullopt;
  }
}

// cached_cert and fetch_cert both take their file names from here, so a change reaches the two
// together.
CertPaths cert_paths(const std::filesystem::path& folder) {
  return {folder / "phone-cert.pem", folder / "phone-key.pem", folder / "phone-cert.name"};
}

std::optional<CertPair> cached_cert(const std::filesystem::path& folder, std::string_view name) {
  try {
    const CertPaths paths = cert_paths(folder);
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(paths.cert, ec);
    if (ec) return std::nullopt;
    // Age is counted from the file's modification time, not from the dates inside the certificate.
    // A file exactly CERT_MAX_AGE old is already refused.
    if (std::filesystem::file_time_type::clock::now() - modified >= CERT_MAX_AGE) return std::nullopt;
    const auto issued_for = util::read_file(paths.name);
    // Trimming lets a record that ends in a line break still match; otherwise the comparison is
    // exact, including case.
    if (!issued_for || util::trim(*issued_for) != name) return std::nullopt;
    if (!std::filesystem::exists(paths.key, ec) || ec) return std::nullopt;
    return CertPair{paths.cert, paths.key};
  } catch (...) {
    return std::nullopt;
  }
}

std::variant<CertPair, std::string> fetch_cert(const std::filesystem::path& folder, std::string_view name,
                                               std::chrono::milliseconds limit) {
  const auto cli = tailscale_cli();
  if (!cli) return std::string(NOT_INSTALLED);
  const CertPaths paths = cert_paths(folder);
  util::ProcessResult result;
  try {
    // The folder must exist before the tool is told to write into it. Inside the try, a failure
    // here becomes the returned reason.
    util::create_private_folders(folder);
    result = util::run_process({cli->string(), "cert", "--cert-file", paths.cert.string(), "--key-file",
                                paths.key.string(), std::string(name)},
                               limit);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (result.timed_out) return std::string("Tailscale did not answer in time.");
  std::error_code ec;
  // A zero exit code alone is not enough: the certificate file must be there as well.
  if (result.exit_code != 0 || !std::filesystem::exists(paths.cert, ec)) {
    std::string reason(util::trim(util::to_valid_utf8(result.err)));
    // The error output is preferred, then the ordinary output, then the fixed sentence, so the
    // caller never gets an empty reason.
    if (reason.empty()) reason = util::trim(util::to_valid_utf8(result.out));
    if (reason.empty()) reason = NO_CERTIFICATE;
    return with_operator_hint(std::move(reason));
  }
  try {
    if (::chmod(paths.key.c_str(), S_IRUSR | S_IWUSR) != 0)
      return std::string("The certificate's key could not be made private.");
    // Recorded last: if a first fetch fails before this, there is no name file and cached_cert
    // refuses what was left behind.
    util::write_file_atomic(paths.name, name);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return CertPair{paths.cert, paths.key};
}

}  // namespace ferrowin::phone

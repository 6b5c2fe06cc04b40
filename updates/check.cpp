#include "updates/check.hpp"

#include "core/build_info.hpp"
#include "updates/bundle.hpp"
#include "util/files.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace ferrowin::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;

}  // namespace

std::optional<fs::path> bundle_of(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path bundle = bin.parent_path();
  if (executable.filename() != "ferrowin" || bin.filename() != "bin" || bundle.filename() != "ferrowin" ||
      bundle.parent_path().filename() != "lib")
    return std::nullopt;
  return bundle;
}

std::optional<fs::path> running_bundle() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundle_of(exe);
}

std::string version_in(const fs::path& bundle) {
  try {
    const auto text = util::read_file(bundle / VERSION_FILE);
    if (!text) return "0";
    std::string_view first = *text;
    first = first.substr(0, first.find('\n'));
    const std::string version(util::trim(first));
    return version.empty() ? "0" : version;
  } catch (const std::exception&) {
    return "0";
  }
}

namespace {

std::string version_at_start() {
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return build::VERSION;
  if (const auto bundle = bundle_of(exe)) return version_in(*bundle);
  // A bundle not yet in place (unpacked for its check) names its version the same way.
  const fs::path folder = exe.parent_path().parent_path();
  if (exe.parent_path().filename() == "bin" && fs::is_regular_file(folder / VERSION_FILE, ec))
    return version_in(folder);
  return build::VERSION;
}

}  // namespace

// Read once: the running program stays the version it started as, even once its folder is replaced.
std::string current_version() {
  static const std::string version = version_at_start();
  return version;
}

std::optional<std::string> update_key_in(const fs::path& bundle) {
  try {
    const auto text = util::read_file(bundle / KEY_FILE);
    if (!text || text->size() > 256) return std::nullopt;
    const std::string key(util::trim(*text));
    if (!public_key_from_base64(key)) return std::nullopt;
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string manifest_address(std::string_view site) {
  if (site.empty()) return {};
  return std::string(site) + "/version.json";
}

std::optional<Update> check(const std::string& manifest_url, std::string_view installed,
                            std::chrono::milliseconds limit) {
  if (!util::secure_address(manifest_url)) return std::nullopt;
  try {
    util::HttpRequest request;
    request.url = manifest_url;
    // Nothing about this copy goes with it, not even its version.
    request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(ANONYMOUS_AGENT)}};
    request.connect_timeout = limit;
    request.timeout = limit;
    request.max_answer_bytes = MAX_MANIFEST_BYTES;
    const util::HttpResponse answer = util::http_request(request);
    if (answer.status != 200) return std::nullopt;
    return offer_in(answer.body, installed);
  } catch (...) {
    // Offline, slow or refused: that reads as "nothing new", never as a fault.
    return std::nullopt;
  }
}

}  // namespace ferrowin::updates

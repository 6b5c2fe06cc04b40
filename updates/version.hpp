#pragma once

// Which build is newer, and what the site's manifest offers.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::updates {

// What went wrong with an update, in words shown to the user as they stand.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A newer build on offer.
struct Update {
  std::string version;
  std::string url;  // the zip archive; its signature is at this address followed by ".sig"
  std::string notes;
};

// Whether `candidate` is newer than `installed`: each becomes the list of its runs of digits (0 when
// it has none), the shorter padded with zeros, compared from the left. 1.2 equals 1.2.0; 0.1.10 is
// newer than 0.1.9.
bool is_newer(std::string_view candidate, std::string_view installed);

// The offer in a manifest's text, or absent: not a JSON object, an empty version or address, an
// address that is neither https:// nor http:// to a loopback host, or a version not newer than `installed`.
// Never throws.
std::optional<Update> offer_in(std::string_view manifest, std::string_view installed);

}  // namespace ferrowin::updates

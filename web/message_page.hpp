#pragma once

// The small standalone page the server answers with one message, such as the end of a Google sign-in:
// a heading and a line of detail on the app's dark background, centred in the window. It does not
// close itself.

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::web {

// A link under the message, such as the way back to the review page.
struct PageLink {
  std::string_view label;
  std::string_view href;
};

// The whole HTML document (UTF-8, title "Ferrowin"), with `heading` and `detail` HTML-escaped, and
// `link` under them when given. Never fails.
std::string message_page(std::string_view heading, std::string_view detail,
                         std::optional<PageLink> link = std::nullopt);

// Text with &, <, >, " and ' written as character references. Never fails.
std::string html_escape(std::string_view text);

}  // namespace ferrowin::web

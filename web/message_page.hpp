#pragma once

// The small standalone page the server answers with one message, such as the end of a Google sign-in:
// a heading and a line of detail on the app's dark background, centred in the window. It does not
// close itself.

#include <string>
#include <string_view>

namespace ferrowin::web {

// The whole HTML document (UTF-8, title "Ferrowin"), with `heading` and `detail` HTML-escaped. Never fails.
std::string message_page(std::string_view heading, std::string_view detail);

// Text with &, <, >, " and ' written as character references. Never fails.
std::string html_escape(std::string_view text);

}  // namespace ferrowin::web

/*
 * Builds a complete HTML page by joining a constant opening, the caller's texts and the closing
 * tags. Each text from the caller passes through html_escape() on its way in, so it shows as text
 * and cannot add markup.
 */
#include "web/message_page.hpp"

namespace ferrowin::web {

namespace {

// Ends inside an open h1, so message_page() must go on with the heading and close h1, main, body
// and html itself.
constexpr std::string_view HEAD =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\">\n<title>Ferrowin</title>\n<style>\n"
    "html, body { margin: 0; height: 100%; }\n"
    "body { background: #0d100e; color: #eef0ec; font: 16px/1.6 system-ui, -apple-system, \"Segoe UI\", "
    "\"Helvetica Neue\", sans-serif; display: flex; align-items: center; justify-content: center; "
    "min-height: 100vh; text-align: center; }\n"
    "h1 { font: normal 28px/1.2 Georgia, \"Times New Roman\", serif; letter-spacing: -0.01em; margin: 0 0 "
    "12px; }\n"
    "p { color: #8c968f; max-width: 42ch; margin: 0 24px; }\n"
    "a.back { display: inline-block; margin-top: 24px; padding: 8px 18px; border: 1px solid #3a423d; "
    "border-radius: 8px; color: #eef0ec; text-decoration: none; }\n"
    "a.back:hover, a.back:focus-visible { background: #1b201d; }\n"
    "</style>\n</head>\n<body>\n<main>\n<h1>";

}  // namespace

// Works in one pass, so an ampersand it writes is not escaped again. "a & b" grows from 5 bytes to
// 9; UTF-8 bytes beyond ASCII pass unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string message_page(std::string_view heading, std::string_view detail, std::optional<PageLink> link) {
  std::string out = std::string(HEAD) + html_escape(heading) + "</h1>\n<p>" + html_escape(detail) + "</p>\n";
  // The href sits in double quotes, which is why html_escape() must cover quotes as well.
  if (link)
    out +=
        "<a class=\"back\" href=\"" + html_escape(link->href) + "\">" + html_escape(link->label) + "</a>\n";
  return out + "</main>\n</body>\n</html>\n";
}

}  // namespace ferrowin::web

#pragma once

// The page's files: the only names ever served from the static folder, their content types, and the
// review page itself.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::web {

struct StaticFile {
  std::string_view name;
  std::string_view content_type;
};

inline constexpr std::string_view JAVASCRIPT = "application/javascript; charset=utf-8";
inline constexpr std::string_view HTML = "text/html; charset=utf-8";

inline constexpr std::array<StaticFile, 12> STATIC_FILES{{
    {"motion.js", JAVASCRIPT},
    {"hub.js", JAVASCRIPT},
    {"hub-common.js", JAVASCRIPT},
    {"hub-cal.js", JAVASCRIPT},
    {"orvel.js", JAVASCRIPT},
    {"gantrey.js", JAVASCRIPT},
    {"hub.css", "text/css; charset=utf-8"},
    {"offline.js", JAVASCRIPT},
    {"sealed.js", JAVASCRIPT},
    {"icon-180.png", "image/png"},
    {"icon-512.png", "image/png"},
    {"sw.js", JAVASCRIPT},
}};

// The review page's file in the static folder. Its name is not in STATIC_FILES, so it is never served
// under /static/.
inline constexpr std::string_view REVIEW_PAGE = "index.html";

// The content type of a listed name, absent for any other name.
std::optional<std::string_view> static_content_type(std::string_view name);

// Whether a listed file is sent with Cache-Control: no-cache (the page's own scripts and styles, which
// change with every release).
bool static_is_fresh(std::string_view name);

// The last path segment of a request target, its query dropped: the name a /static/ request asks for.
std::string static_name(std::string_view target);

// The static folder: `static` beside the program (the build puts it there) or an installed
// <prefix>/share/ferrowin/static. Absent when neither exists.
std::optional<std::filesystem::path> locate_static_dir();

}  // namespace ferrowin::web

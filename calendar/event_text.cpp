/*
 * Turns an event's HTML description into plain text and finds the links in event texts, above all
 * the one for joining a video call. The description passes through a chain of regex replacements
 * and then a decoder for character references, each step working on the result of the one before,
 * so their order matters. The call search tries the event's structured fields first and falls back
 * to matching known meeting hosts in free text. The patterns are the only shared state: each is
 * built on first use and stays constant.
 */
#include "calendar/event_text.hpp"

#include <cstdint>

#include "util/json_text.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::calendar {

namespace {

// Names are matched with their case, since "dagger" and "Dagger" are different characters.
struct NamedReference {
  std::string_view name;
  char32_t cp;
};

// The named character references of HTML 4 plus "apos": what mail clients and Google's editor write.
// Names outside this set stay as written.
constexpr NamedReference NAMED_REFERENCES[] = {
    {"apos", 0x27},     {"quot", 0x22},     {"amp", 0x26},       {"lt", 0x3C},        {"gt", 0x3E},
    {"nbsp", 0xA0},     {"iexcl", 0xA1},    {"cent", 0xA2},      {"pound", 0xA3},     {"curren", 0xA4},
    {"yen", 0xA5},      {"brvbar", 0xA6},   {"sect", 0xA7},      {"uml", 0xA8},       {"copy", 0xA9},
    {"ordf", 0xAA},     {"laquo", 0xAB},    {"not", 0xAC},       {"shy", 0xAD},       {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},      {"plusmn", 0xB1},    {"sup2", 0xB2},      {"sup3", 0xB3},
    {"acute", 0xB4},    {"micro", 0xB5},    {"para", 0xB6},      {"middot", 0xB7},    {"cedil", 0xB8},
    {"sup1", 0xB9},     {"ordm", 0xBA},     {"raquo", 0xBB},     {"frac14", 0xBC},    {"frac12", 0xBD},
    {"frac34", 0xBE},   {"iquest", 0xBF},   {"Agrave", 0xC0},    {"Aacute", 0xC1},    {"Acirc", 0xC2},
    {"Atilde", 0xC3},   {"Auml", 0xC4},     {"Aring", 0xC5},     {"AElig", 0xC6},     {"Ccedil", 0xC7},
    {"Egrave", 0xC8},   {"Eacute", 0xC9},   {"Ecirc", 0xCA},     {"Euml", 0xCB},      {"Igrave", 0xCC},
    {"Iacute", 0xCD},   {"Icirc", 0xCE},    {"Iuml", 0xCF},      {"ETH", 0xD0},       {"Ntilde", 0xD1},
    {"Ograve", 0xD2},   {"Oacute", 0xD3},   {"Ocirc", 0xD4},     {"Otilde", 0xD5},    {"Ouml", 0xD6},
    {"times", 0xD7},    {"Oslash", 0xD8},   {"Ugrave", 0xD9},    {"Uacute", 0xDA},    {"Ucirc", 0xDB},
    {"Uuml", 0xDC},     {"Yacute", 0xDD},   {"THORN", 0xDE},     {"szlig", 0xDF},     {"agrave", 0xE0},
    {"aacute", 0xE1},   {"acirc", 0xE2},    {"atilde", 0xE3},    {"auml", 0xE4},      {"aring", 0xE5},
    {"aelig", 0xE6},    {"ccedil", 0xE7},   {"egrave", 0xE8},    {"eacute", 0xE9},    {"ecirc", 0xEA},
    {"euml", 0xEB},     {"igrave", 0xEC},   {"iacute", 0xED},    {"icirc", 0xEE},     {"iuml", 0xEF},
    {"eth", 0xF0},      {"ntilde", 0xF1},   {"ograve", 0xF2},    {"oacute", 0xF3},    {"ocirc", 0xF4},
    {"otilde", 0xF5},   {"ouml", 0xF6},     {"divide", 0xF7},    {"oslash", 0xF8},    {"ugrave", 0xF9},
    {"uacute", 0xFA},   {"ucirc", 0xFB},    {"uuml", 0xFC},      {"yacute", 0xFD},    {"thorn", 0xFE},
    {"yuml", 0xFF},     {"OElig", 0x152},   {"oelig", 0x153},    {"Scaron", 0x160},   {"scaron", 0x161},
    {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},     {"tilde", 0x2DC},    {"Alpha", 0x391},
    {"Beta", 0x392},    {"Gamma", 0x393},   {"Delta", 0x394},    {"Epsilon", 0x395},  {"Zeta", 0x396},
    {"Eta", 0x397},     {"Theta", 0x398},   {"Iota", 0x399},     {"Kappa", 0x39A},    {"Lambda", 0x39B},
    {"Mu", 0x39C},      {"Nu", 0x39D},      {"Xi", 0x39E},       {"Omicron", 0x39F},  {"Pi", 0x3A0},
    {"Rho", 0x3A1},     {"Sigma", 0x3A3},   {"Tau", 0x3A4},      {"Upsilon", 0x3A5},  {"Phi", 0x3A6},
    {"Chi", 0x3A7},     {"Psi", 0x3A8},     {"Omega", 0x3A9},    {"alpha", 0x3B1},    {"beta", 0x3B2},
    {"gamma", 0x3B3},   {"delta", 0x3B4},   {"epsilon", 0x3B5},  {"zeta", 0x3B6},     {"eta", 0x3B7},
    {"theta", 0x3B8},   {"iota", 0x3B9},    {"kappa", 0x3BA},    {"lambda", 0x3BB},   {"mu", 0x3BC},
    {"nu", 0x3BD},      {"xi", 0x3BE},      {"omicron", 0x3BF},  {"pi", 0x3C0},       {"rho", 0x3C1},
    {"sigmaf", 0x3C2},  {"sigma", 0x3C3},   {"tau", 0x3C4},      {"upsilon", 0x3C5},  {"phi", 0x3C6},
    {"chi", 0x3C7},     {"psi", 0x3C8},     {"omega", 0x3C9},    {"thetasym", 0x3D1}, {"upsih", 0x3D2},
    {"piv", 0x3D6},     {"ensp", 0x2002},   {"emsp", 0x2003},    {"thinsp", 0x2009},  {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},     {"ndash", 0x2013},   {"mdash", 0x2014},
    {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},   {"ldquo", 0x201C},   {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021},  {"bull", 0x2022},    {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"Prime", 0x2033},   {"lsaquo", 0x2039},  {"rsaquo", 0x203A},
    {"oline", 0x203E},  {"frasl", 0x2044},  {"euro", 0x20AC},    {"image", 0x2111},   {"weierp", 0x2118},
    {"real", 0x211C},   {"trade", 0x2122},  {"alefsym", 0x2135}, {"larr", 0x2190},    {"uarr", 0x2191},
    {"rarr", 0x2192},   {"darr", 0x2193},   {"harr", 0x2194},    {"crarr", 0x21B5},   {"lArr", 0x21D0},
    {"uArr", 0x21D1},   {"rArr", 0x21D2},   {"dArr", 0x21D3},    {"hArr", 0x21D4},    {"forall", 0x2200},
    {"part", 0x2202},   {"exist", 0x2203},  {"empty", 0x2205},   {"nabla", 0x2207},   {"isin", 0x2208},
    {"notin", 0x2209},  {"ni", 0x220B},     {"prod", 0x220F},    {"sum", 0x2211},     {"minus", 0x2212},
    {"lowast", 0x2217}, {"radic", 0x221A},  {"prop", 0x221D},    {"infin", 0x221E},   {"ang", 0x2220},
    {"and", 0x2227},    {"or", 0x2228},     {"cap", 0x2229},     {"cup", 0x222A},     {"int", 0x222B},
    {"there4", 0x2234}, {"sim", 0x223C},    {"cong", 0x2245},    {"asymp", 0x2248},   {"ne", 0x2260},
    {"equiv", 0x2261},  {"le", 0x2264},     {"ge", 0x2265},      {"sub", 0x2282},     {"sup", 0x2283},
    {"nsub", 0x2284},   {"sube", 0x2286},   {"supe", 0x2287},    {"oplus", 0x2295},   {"otimes", 0x2297},
    {"perp", 0x22A5},   {"sdot", 0x22C5},   {"lceil", 0x2308},   {"rceil", 0x2309},   {"lfloor", 0x230A},
    {"rfloor", 0x230B}, {"lang", 0x2329},   {"rang", 0x232A},    {"loz", 0x25CA},     {"spades", 0x2660},
    {"clubs", 0x2663},  {"hearts", 0x2665}, {"diams", 0x2666},
};

// Browsers also read the Latin-1 names without their ";", as old pages wrote them.
bool bare_ok(const NamedReference& ref) {
  // The limit 0xFF also takes in "amp", "lt", "gt" and "quot". So "&copy 2024" is decoded, while
  // "&mdash 2024" stays as written because 0x2014 lies above it.
  return ref.cp <= 0xFF && ref.name != "apos";
}

// Plain ASCII ranges, independent of the locale. Bytes of a multi-byte UTF-8 character fail all
// three tests and so end a reference name.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A numeric reference at `pos` (just after "&#"): its code point and where it ends, or absent.
std::optional<std::pair<char32_t, std::size_t>> numeric_reference(std::string_view text, std::size_t pos) {
  // `pos` may equal the text's size when the text ends in "&#", hence the bound check before
  // looking for the hex mark.
  const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  std::size_t at = hex ? pos + 1 : pos;
  std::uint32_t value = 0;
  const std::size_t first = at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) break;
    // Once past 0x10FFFF the value stops growing, so a long run of digits cannot wrap round into a
    // valid code point. The largest result, 0x10FFFF * 16 + 15, still fits 32 bits. The remaining
    // digits are still consumed as part of the reference.
    value = value > 0x10FFFF ? value : value * (hex ? 16U : 10U) + static_cast<std::uint32_t>(digit);
  }
  // No digit was read, as in "&#;" or "&#x", so this is no reference and the caller keeps the
  // text.
  if (at == first) return std::nullopt;
  if (at < text.size() && text[at] == ';') ++at;
  // What no character may be comes out as the replacement character, as browsers show it.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  return std::pair{static_cast<char32_t>(value), at};
}

// Takes the whole run of letters and digits as the name and never tries a shorter prefix:
// "&copy2024" looks up "copy2024", finds nothing and stays as written.
std::optional<std::pair<char32_t, std::size_t>> named_reference(std::string_view text, std::size_t pos) {
  std::size_t at = pos;
  while (at < text.size() && is_alnum(text[at])) ++at;
  const std::string_view name = text.substr(pos, at - pos);
  const bool closed = at < text.size() && text[at] == ';';
  for (const auto& ref : NAMED_REFERENCES) {
    // The end lies after the ";" if there is one. Otherwise it is the character that ended the
    // name, which stays in the text.
    if (ref.name == name && (closed || bare_ok(ref))) return std::pair{ref.cp, closed ? at + 1 : at};
  }
  return std::nullopt;
}

// Decodes in a single pass: the search goes on behind each reference in the source and never looks
// at the output again. So "&amp;lt;" becomes the text "&lt;" and not "<".
std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    const bool numeric = amp + 1 < text.size() && text[amp + 1] == '#';
    const auto found = numeric ? numeric_reference(text, amp + 2) : named_reference(text, amp + 1);
    if (found) {
      util::append_utf8(out, found->first);
      pos = found->second;
    } else {
      // Only the ampersand is copied, and the search resumes right after it, so a reference that
      // follows directly is still found: "&&amp;" gives "&&".
      out += '&';
      pos = amp + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Every match of `pattern` replaced by what `with` makes of it.
template <class Make>
std::string replace_all(const util::Regex& pattern, std::string_view text, Make with) {
  // The result grows in its own string, so a caller can assign it back to the text it passed in.
  // The matches must come in text order without overlapping, or `match.start() - pos` would wrap
  // around.
  std::string out;
  std::size_t pos = 0;
  for (const util::Match& match : pattern.find_all(text)) {
    out.append(text.substr(pos, match.start() - pos));
    out += with(match);
    pos = match.end();
  }
  out.append(text.substr(pos));
  return out;
}

// Only closing tags of blocks count as line ends; the opening ones are left for any_tag to drop.
// Counting both would put two breaks between neighbouring paragraphs.
const util::Regex& line_breaks() {
  static const util::Regex pattern(R"(<br\s*/?>|</(?:p|div|li)\s*>)", util::Regex::CASELESS);
  return pattern;
}
const util::Regex& one_line_links() {
  // Group 1 is the address and group 2 the link's text. Without DOTALL the text cannot cross a
  // line break; a link that does so is not matched here, and any_tag later strips its tags and
  // leaves its text.
  static const util::Regex pattern(R"re(<a\s[^>]*?\bhref="([^"]*)"[^>]*>(.*?)</a\s*>)re",
                                   util::Regex::CASELESS);
  return pattern;
}
// DOTALL is there for the comment branch, where `.` must cross lines to remove a comment of
// several lines whole. The tag branch crosses them anyway through `[^>]*`.
const util::Regex& any_tag() {
  // A "<" that does not open a tag or a comment (a "<3", "a < b") is text and stays.
  static const util::Regex pattern(R"(<!--.*?-->|</?[A-Za-z][^>]*>)", util::Regex::DOTALL);
  return pattern;
}
// Three or more line breaks in a row are cut to two by the caller, which leaves at most one blank
// line.
const util::Regex& blank_runs() {
  static const util::Regex pattern(R"(\n{3,})");
  return pattern;
}

// The host is one or more labels ending in the service's own domain, so a look-alike such as
// "notzoom.us" is not taken for the service. The address ends where a secure link does, so a link
// written "<https://...>" does not take the bracket along.
const util::Regex& meeting_links() {
  // Group 1 holds the service's domain without the labels before it, the form meeting_label
  // compares. At least one character must follow the slash, so a service's bare home page is not a
  // meeting.
  static const util::Regex pattern(
      R"(https://(?:[A-Za-z0-9_-]+\.)*(zoom\.us|meet\.google\.com|teams\.microsoft\.com|teams\.live\.com|webex\.com)/[^\s<>"')]+)",
      util::Regex::CASELESS);
  return pattern;
}

const util::Regex& secure_link_pattern() {
  // Unlike the meeting pattern this one is case-sensitive and also stops at "]", so a link written
  // in square brackets comes out without the closing one.
  static const util::Regex pattern(R"(https://[^\s<>"')\]]+)");
  return pattern;
}

// Lowered first because meeting_links ignores case. The last return serves both Teams domains, so
// a domain added to that pattern needs its own branch here or it will be labelled "Teams".
std::string_view meeting_label(std::string_view domain) {
  const std::string lower = util::ascii_lower(domain);
  if (lower == "zoom.us") return "Zoom";
  if (lower == "meet.google.com") return "Google Meet";
  if (lower == "webex.com") return "Webex";
  return "Teams";
}

// The first match in the text wins. Address and label are copied into strings of their own, as
// `valid` ends with this call.
std::optional<Meeting> meeting_in(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  const auto match = meeting_links().find(valid);
  if (!match) return std::nullopt;
  return Meeting{std::string(match->str()), std::string(meeting_label(match->str(1)))};
}

std::optional<Meeting> conference_entry(const nlohmann::json& event) {
  const nlohmann::json* conference = util::member_object(event, "conferenceData");
  if (conference == nullptr) return std::nullopt;
  const nlohmann::json* entries = util::member_array(*conference, "entryPoints");
  if (entries == nullptr) return std::nullopt;
  for (const auto& entry : *entries) {
    // A missing type compares unequal too, so an entry without one is skipped like a phone entry.
    if (util::member_text(entry, "entryPointType") != "video") continue;
    const auto uri = util::member_text(entry, "uri");
    if (!uri || uri->empty()) continue;
    // This label stays when the conference names no solution or gives it an empty name.
    std::string label = "video call";
    if (const nlohmann::json* solution = util::member_object(*conference, "conferenceSolution")) {
      if (auto name = util::member_text(*solution, "name"); name && !name->empty()) label = *name;
    }
    return Meeting{*uri, label};
  }
  return std::nullopt;
}

}  // namespace

// The order of the steps carries the result. Breaks and links are read from their tags, so both
// must come before any_tag removes those. References are decoded after that, so an escaped
// "&lt;b&gt;" ends up as the visible text "<b>" instead of vanishing as a tag. Example: "Room
// 1<br><br><br>A &amp; B" becomes "Room 1", one blank line, "A & B".
std::string plain_description(std::string_view html) {
  // The patterns read UTF-8 only; a broken byte must not leave the whole description as markup.
  std::string text = util::to_valid_utf8(html);
  text = replace_all(line_breaks(), text, [](const util::Match&) { return std::string("\n"); });
  text = replace_all(one_line_links(), text, [](const util::Match& link) {
    std::string out(link.str(2));
    // The address is added only when the link's text does not already contain it. An empty address
    // counts as contained, so no empty brackets appear. Both sides are still undecoded here, so an
    // "&amp;" in each compares equal.
    if (out.find(link.str(1)) == std::string::npos) out += " (" + std::string(link.str(1)) + ")";
    return out;
  });
  text = replace_all(any_tag(), text, [](const util::Match&) { return std::string(); });
  text = decode_references(text);
  // Runs last among the replacements, because removed tags and decoded references can bring line
  // breaks together that were apart before.
  text = replace_all(blank_runs(), text, [](const util::Match&) { return std::string("\n\n"); });
  return std::string(util::trim(text));
}

// Sources are tried from the most explicit to the least: the conference data, the Meet link, the
// location, then the description. The first hit ends the search, so a link in the description
// never overrides one the event states in its own fields.
std::optional<Meeting> video_call(const nlohmann::json& event, std::string_view description) {
  if (auto entry = conference_entry(event)) return entry;
  if (auto meet = util::member_text(event, "hangoutLink"); meet && !meet->empty()) {
    return Meeting{*meet, "Google Meet"};
  }
  // A missing location is searched as empty text, which cannot match.
  if (auto in_location = meeting_in(util::member_text(event, "location").value_or(""))) return in_location;
  return meeting_in(description);
}

// Links come back in text order, and one that appears twice is listed twice.
std::vector<std::string> secure_links(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  std::vector<std::string> out;
  for (const util::Match& match : secure_link_pattern().find_all(valid)) {
    std::string_view link = match.str();
    // Punctuation that ends a sentence is matched as part of the address, so it is taken off here,
    // repeatedly: a link followed by ".," loses both characters.
    while (!link.empty() && (link.back() == '.' || link.back() == ',' || link.back() == ';'))
      link.remove_suffix(1);
    // Trimming can leave the bare scheme, as when only dots followed it; that is no link and is
    // dropped.
    if (link.size() > std::string_view("https://").size()) out.emplace_back(link);
  }
  return out;
}

}  // namespace ferrowin::calendar

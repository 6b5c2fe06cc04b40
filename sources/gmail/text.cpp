#include "sources/gmail/text.hpp"

#include <array>
#include <vector>

#include "core/signal.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace ferrowin::sources::gmail {

namespace {

using util::Regex;

// Both cut patterns start at a line feed and any white space around it. They are written to start
// only where a run of white space starts (the run must hold the line feed): the cut then falls a
// little earlier than at the line feed itself, but only white space lies between, and trimming takes
// that off. Starting at every line feed of a long blank stretch would cost time in the square of it.
constexpr std::string_view CUT_START = R"((?<!\s)[^\S\n]*+\n\s*+)";

// Where the quoted or forwarded history of a mail begins: a reply's attribution (wrapped or not),
// the markers mail programs put above an original or a forward, and a header block ("From: ..." with
// "Sent:" or "Date:" a few lines below).
const Regex& quoted_history() {
  static const Regex pattern(
      std::string(CUT_START) +
          R"((?:On [^\n]{0,80}(?:\n[^\n]{0,80})?wrote:|-{2,}\s*(?:Original Message|Forwarded message)|_{5,})"
          R"(|[^\n]{0,40}-{2,}\s*Forwarded by\b|Begin forwarded message:)"
          R"(|From:\s[^\n]*+\n(?:[^\n]*\n){0,3}?\s*(?:Sent|Date):\s))",
      Regex::CASELESS);
  return pattern;
}

// Lines quoted with ">" inside a reply: the earlier mail, not what this one says.
const Regex& quoted_line() {
  static const Regex pattern(R"(^[^\S\n]*>[^\n]*+\n?)", Regex::MULTILINE);
  return pattern;
}

const Regex& invitation_noise() {
  static const Regex pattern(
      std::string(CUT_START) +
          R"((?:-::~:~::|~-~-~-~|Join with Google Meet|Meeting Details:|\bOrgani[sz]er\b|)"
          R"(Invitation from Google Calendar|You are receiving this (?:courtesy )?email|)"
          R"(Forwarding this invitation could allow|To join the video meeting|Reply for [^\n]{0,40}\bYes\b))",
      Regex::CASELESS);
  return pattern;
}

const Regex& link() {
  static const Regex pattern(R"(<?\b(?:https?://|www\.)\S+>?)", Regex::CASELESS);
  return pattern;
}

const Regex& sign_off() {
  static const Regex pattern(
      R"(^[^\S\n]*(?:best|thanks|thank you|regards|sincerely|cheers|warmly|looking forward|talk soon)\b)",
      Regex::CASELESS | Regex::MULTILINE);
  return pattern;
}

const Regex& greeting() {
  static const Regex pattern(
      R"(\A\s*(?:hi|hey|hello|dear|good morning|good afternoon|good evening|greetings)\b[^.!?\n]{0,40}[,!.\n]+\s*)",
      Regex::CASELESS);
  return pattern;
}

const Regex& piece_break() {
  static const Regex pattern(R"((?<=[.!?])\s+|\n{2,})");
  return pattern;
}

const Regex& white_space() {
  static const Regex pattern(R"(\s+)");
  return pattern;
}

struct Weighted {
  double weight;
  Regex pattern;
};

// Digits are ASCII on purpose: with Unicode properties on, \d would take other scripts' digits too.
const std::vector<Weighted>& score_patterns() {
  static const std::vector<Weighted> patterns = [] {
    std::vector<Weighted> p;
    p.push_back(
        {2.5, Regex(R"(\b(?:deadline|due|by end of|no later than|last day|rsvp|register|sign ?up|submit|)"
                    R"(confirm|apply)\b)",
                    Regex::CASELESS)});
    p.push_back(
        {2.0,
         Regex(R"(\b(?:can you|could you|please|we need|you need to|make sure|don'?t forget|reminder)\b)",
               Regex::CASELESS)});
    p.push_back({1.5, Regex(R"(\b(?:meeting|call|zoom|session|workshop|interview|appointment|webinar)\b)",
                            Regex::CASELESS)});
    p.push_back(
        {1.5, Regex(R"(\b(?:on|by|before|at)\s+(?:(?:mon|tue|wed|thu|fri|sat|sun|jan|feb|mar|apr|may|jun|)"
                    R"(jul|aug|sep|oct|nov|dec)\w*|[0-9]{1,2}))",
                    Regex::CASELESS)});
    p.push_back({1.0, Regex(R"(\b[0-9]{1,2} ?(?::[0-9]{2})? ?(?:am|pm)\b)", Regex::CASELESS)});
    return p;
  }();
  return patterns;
}

constexpr double GOOD_ENOUGH = 4.0;
constexpr std::size_t SHORTEST_PIECE = 12;
constexpr std::size_t SUBJECT_PREFIX = 24;
constexpr std::size_t EARLIEST_WORD_CUT = 60;

std::string replace_all(const Regex& pattern, std::string_view text, std::string_view with) {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : pattern.find_all(text)) {
    out.append(text.substr(last, m.start() - last));
    out.append(with);
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

void cut_at(std::string& text, const Regex& pattern) {
  if (auto m = pattern.find(text)) text.resize(m->start());
}

// CR LF becomes LF, then each run of spaces, tabs, CR, form feeds and vertical tabs one space, then
// each run of three or more line feeds two.
std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_feeds = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      if (out.empty() || out.back() != ' ') out += ' ';
      line_feeds = 0;
      continue;
    }
    line_feeds = c == '\n' ? line_feeds + 1 : 0;
    if (line_feeds <= 2) out += c;
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  return text.substr(0, util::forward_code_points(text, 0, n));
}

// A single line feed that ends neither a sentence, a heading nor a paragraph is a hard wrap.
std::string unwrap(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    const bool ends_line = i > 0 && std::string_view(".!?:\n").find(text[i - 1]) != std::string_view::npos;
    const bool before_break = i + 1 < text.size() && text[i + 1] == '\n';
    if (!ends_line && !before_break) text[i] = ' ';
  }
  return text;
}

std::string_view strip_leading(std::string_view text, std::initializer_list<std::string_view> marks) {
  bool again = true;
  while (again && !text.empty()) {
    again = false;
    for (std::string_view mark : marks) {
      if (text.substr(0, mark.size()) == mark) {
        text.remove_prefix(mark.size());
        again = true;
      }
    }
  }
  return text;
}

// A piece as it may stand in the list, or empty when too short to say anything.
std::string tidy_piece(std::string_view raw, std::string_view subject) {
  std::string piece = replace_all(white_space(), raw, " ");
  std::string_view view =
      util::trim(strip_leading(piece, {"\"", "'", "*", "-", "\u2022", "\u2013", "\u2014", " "}));
  if (util::code_points(view) < SHORTEST_PIECE) return {};
  if (!subject.empty() &&
      util::fold_case(view).starts_with(util::fold_case(first_chars(subject, SUBJECT_PREFIX)))) {
    view.remove_prefix(util::forward_code_points(view, 0, util::code_points(subject)));
    view = strip_leading(view, {" ", "-", "\u2013", "\u2014", ":", ",", "."});
    if (util::code_points(view) < SHORTEST_PIECE) return {};
  }
  return std::string(view);
}

double score(std::string_view piece) {
  const std::string text = core::normalize_for_matching(piece);
  double total = 0;
  for (const auto& [weight, pattern] : score_patterns()) {
    if (pattern.search(text)) total += weight;
  }
  return total;
}

std::string shorten(std::string_view best) {
  if (util::code_points(best) <= SUMMARY_CHARS) return std::string(best);
  std::string_view head = first_chars(best, SUMMARY_CHARS - 1);
  const std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos && util::code_points(head.substr(0, space)) > EARLIEST_WORD_CUT) {
    head = head.substr(0, space);
  }
  while (!head.empty() && std::string_view(" ,;:").find(head.back()) != std::string_view::npos)
    head.remove_suffix(1);
  return std::string(head) + "\u2026";
}

}  // namespace

std::string clean(std::string_view text) {
  std::string body = util::to_valid_utf8(text);
  cut_at(body, quoted_history());
  cut_at(body, invitation_noise());
  body = replace_all(quoted_line(), body, "");
  body = collapse_spaces(replace_all(link(), body, " "));
  return std::string(first_chars(util::trim(body), BODY_LIMIT));
}

std::string summarise(std::string_view body, std::string_view subject) {
  std::string text = util::to_valid_utf8(body);
  const std::string subject_text = util::to_valid_utf8(subject);
  cut_at(text, sign_off());
  if (auto m = greeting().find(text)) text.erase(0, m->end());
  text = std::string(util::trim(text));
  if (text.empty()) return {};
  text = unwrap(std::move(text));

  std::string best;
  double best_score = -1;
  std::size_t last = 0;
  const auto matches = piece_break().find_all(text);
  for (std::size_t i = 0; i <= matches.size(); ++i) {
    const std::size_t end = i < matches.size() ? matches[i].start() : text.size();
    const std::string piece = tidy_piece(std::string_view(text).substr(last, end - last), subject_text);
    if (i < matches.size()) last = matches[i].end();
    if (piece.empty()) continue;
    const double s = score(piece);
    if (s > best_score) {
      best_score = s;
      best = piece;
    }
    if (best_score >= GOOD_ENOUGH) break;
  }
  return shorten(best);
}

}  // namespace ferrowin::sources::gmail

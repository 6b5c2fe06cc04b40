// The judge helper's prompt: its exact text, the context it keeps and where it cuts long texts.

#include "tools/judge/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowin::judge {
namespace {

// The count is in whole pieces, not characters: n copies of FIVE hold 5n user-perceived characters
// and 38n bytes, which is what the limits below are worked out from.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Five user-perceived characters, four of them several code points: e with a combining acute, a
// family joined by zero-width joiners, a flag, a thumb with a skin tone, and a plain letter.
const std::string FIVE =
    "e\xCC\x81"
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
    "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
    "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
    "x";

// With every optional part given, this fixes the layout around the text: the name and send time
// share the header line, a blank line sets off the date line, and the prompt ends in a newline.
TEST(Prompt, TheExampleReadsExactly) {
  const Request request{.id = "1",
                        .text = "dinner friday?",
                        .sent = "Wed Mar 5, 3:07 PM",
                        .from = "them",
                        .who = "Sam",
                        .date = "Fri Mar 7"};
  EXPECT_EQ(build_prompt(request),
            "TARGET message from Sam, sent Wed Mar 5, 3:07 PM:\n"
            "\"\"\"\n"
            "dinner friday?\n"
            "\"\"\"\n"
            "\n"
            "The date it seems to refer to: Fri Mar 7\n");
}

// The match is case-sensitive. "me" wins even when a name is given; any other value, or none,
// falls back to the name and then to "Them".
TEST(Prompt, OnlyTheExactWordMeMeansTheUser) {
  struct Case {
    std::optional<std::string> from;
    std::optional<std::string> who;
    std::string first_line;
  };
  const std::vector<Case> cases{
      {"me", "Sam", "TARGET message from Me (the person you are helping):"},
      {"Me", "Sam", "TARGET message from Sam:"},
      {"Me", std::nullopt, "TARGET message from Them:"},
      {"them", std::nullopt, "TARGET message from Them:"},
      {std::nullopt, "Sam", "TARGET message from Sam:"},
  };
  for (const auto& c : cases) {
    // With no send time, context or date set, the header goes straight to its colon and nothing
    // follows the closing quotes.
    const std::string prompt = build_prompt({.id = "1", .text = "ok", .from = c.from, .who = c.who});
    EXPECT_EQ(prompt, c.first_line + "\n\"\"\"\nok\n\"\"\"\n") << c.from.value_or("(none)");
  }
}

TEST(Prompt, KeepsTheLastEightContextLinesEachCutTo240Characters) {
  Request request{.id = "1", .text = "see you then", .sent = "Wed Mar 5, 3:07 PM", .from = "me"};
  const std::vector<std::string> froms{"me", "them", "Me", "anyone"};
  for (int i = 1; i <= 12; ++i)
    request.context.push_back(
        {froms[static_cast<std::size_t>(i) % 4], std::to_string(i) + " " + repeat(FIVE, 50)});
  std::string expected = "Conversation around it:\n";
  // Twelve lines go in and the last eight, 5 to 12, come out in their original order.
  for (int i = 5; i <= 12; ++i) {
    // "N " and 250 characters, cut to 240: after one or two digits and the space, 47 whole patterns
    // and the pattern's first three or two characters (3, 18 and 8 bytes long).
    const std::string tail = i < 10 ? FIVE.substr(0, 3 + 18 + 8) : FIVE.substr(0, 3 + 18);
    const std::string kept = std::to_string(i) + " " + repeat(FIVE, 47) + tail;
    expected += std::string("- ") + (i % 4 == 0 ? "Me" : "Them") + ": " + kept + "\n";
  }
  expected +=
      "\nTARGET message from Me (the person you are helping), sent Wed Mar 5, 3:07 PM:\n"
      "\"\"\"\nsee you then\n\"\"\"\n";
  EXPECT_EQ(build_prompt(request), expected);
}

// The limit counts user-perceived characters, so 300 copies of FIVE (1500 characters) come down to
// 240 copies, although those still take 9120 bytes.
TEST(Prompt, CutsTheTextAt1200CharactersNeverInsideOne) {
  struct Case {
    const char* why;
    std::string text;
    std::string kept;
  };
  // Skips the three bytes of the accented e and takes the whole joined family, which counts as one
  // character.
  const std::string family = FIVE.substr(3, 18);
  // In the combining-mark row, "b" is a literal of its own because the escape \x81 would otherwise
  // take it in as another hex digit.
  const std::vector<Case> cases{
      {"multi-code-point characters throughout", repeat(FIVE, 300), repeat(FIVE, 240)},
      {"a family emoji straddling the 1200th place", repeat("a", 1199) + family + "b",
       repeat("a", 1199) + family},
      {"a combining mark after the 1200th letter stays with it", repeat("a", 1200) + "\xCC\x81" + "b",
       repeat("a", 1199) + "a\xCC\x81"},
      {"exactly 1200 characters, all kept", repeat(FIVE, 240), repeat(FIVE, 240)},
      {"short text, all kept", "dinner friday?", "dinner friday?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_prompt({.id = "1", .text = c.text}),
              "TARGET message from Them:\n\"\"\"\n" + c.kept + "\n\"\"\"\n")
        << c.why;
  }
}

// The expected order is not alphabetical, so the schema must be held in a JSON type that keeps
// insertion order; a sorting one would put "confidence" first.
TEST(Prompt, TheSchemaNamesItsFourPropertiesInOrderWithTheirRange) {
  const auto& schema = verdict_schema();
  std::vector<std::string> names;
  for (const auto& [name, property] : schema["properties"].items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"reason", "schedulable", "confidence", "title"}));
  // A brace list of plain strings becomes a JSON array, and arrays compare element by element, so
  // the order counts here too.
  EXPECT_EQ(schema["required"], nlohmann::ordered_json({"reason", "schedulable", "confidence", "title"}));
  EXPECT_EQ(schema["properties"]["confidence"]["minimum"], 0);
  EXPECT_EQ(schema["properties"]["confidence"]["maximum"], 100);
  EXPECT_EQ(schema["properties"]["confidence"]["type"], "integer");
  EXPECT_EQ(schema["additionalProperties"], false);
}

}  // namespace
}  // namespace ferrowin::judge

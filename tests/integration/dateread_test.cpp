// The dateread tool as the agreement and speed checks run it: lines in, one JSON object per line out.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "util/process.hpp"

namespace ferrowin {
namespace {

// Feeds the input to the tool on stdin with TZ set to the given zone, then parses each output line
// as one JSON value, so an entry's index matches its output line. A line that is not valid JSON
// throws from parse and fails the test.
std::vector<nlohmann::json> run_dateread(const std::string& input, const std::vector<std::string>& args = {},
                                         const std::string& tz = "UTC") {
  std::vector<std::string> argv{DATEREAD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result =
      util::run_process(argv, std::chrono::seconds(30), input, std::vector<std::string>{"TZ=" + tz});
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns a vector.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<nlohmann::json> out;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(DatereadTest, OneObjectPerLineInOrderWithErrorsInPlace) {
  auto out = run_dateread(
      "2025-03-05T10:00:00+00:00\tsee you friday at 3pm\n"
      "no tab on this line\n"
      "yesterday-ish\tlunch tomorrow\n"
      "2025-03-05T10:00:00+00:00\tok\n"
      "2025-03-05T10:00:00+00:00\tmeeting tomorrow 2-4pm\\nbring the slides\n");
  // Stops here on a wrong count, since the checks below index up to out[4].
  ASSERT_EQ(out.size(), 5U);

  // 5 March 2025 is a Wednesday, so "friday" is the 7th and 3pm gives 15:00.
  const auto& friday = out[0];
  EXPECT_EQ(friday["tags"], nlohmann::json({"weekday", "clock_time"}));
  EXPECT_EQ(friday["intents"], nlohmann::json::array());
  ASSERT_TRUE(friday["date"].is_object());
  EXPECT_EQ(friday["date"]["when"], "2025-03-07T15:00:00+00:00");
  EXPECT_EQ(friday["date"]["kind"], "weekday");
  EXPECT_DOUBLE_EQ(friday["date"]["confidence"].get<double>(), 0.82);
  EXPECT_EQ(friday["date"]["time_known"], true);
  EXPECT_EQ(friday["date"]["all_day"], false);
  EXPECT_EQ(friday["date"]["orientation"], "future");
  EXPECT_TRUE(friday["date"]["end"].is_null());
  EXPECT_EQ(friday["date"]["phrase"], "friday");

  // A line with no tab and one with an unreadable timestamp each keep their place, so the fourth
  // input is still out[3].
  EXPECT_TRUE(out[1].contains("error"));
  EXPECT_TRUE(out[2].contains("error"));
  // Text without a date is not an error: the tags are empty and the date is null.
  EXPECT_EQ(out[3]["tags"], nlohmann::json::array());
  EXPECT_TRUE(out[3]["date"].is_null());

  // The literal \n became a line break, and the range gave an end.
  EXPECT_EQ(out[4]["date"]["when"], "2025-03-06T14:00:00+00:00");
  // The "pm" covers both ends of "2-4pm", giving 14:00 to 16:00.
  EXPECT_EQ(out[4]["date"]["end"], "2025-03-06T16:00:00+00:00");
  // The eight keys are those checked one by one on the first line, so an added or dropped key
  // fails here.
  EXPECT_EQ(out[4]["date"].size(), 8U);
}

TEST(DatereadTest, RollForwardAndZoneFromEnvironment) {
  // 1 March is four days before the message, so rolling forward moves it to 2026, and the option
  // keeps it in 2025.
  const std::string line = "2025-03-05T10:00:00-05:00\tmar 1 works?\n";
  auto rolled = run_dateread(line, {}, "America/New_York");
  auto kept = run_dateread(line, {"--no-roll-forward"}, "America/New_York");
  ASSERT_EQ(rolled.size(), 1U);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(rolled[0]["date"]["when"], "2026-03-01T09:00:00-05:00");
  EXPECT_EQ(kept[0]["date"]["when"], "2025-03-01T09:00:00-05:00");
}

TEST(DatereadTest, NumericDateOrderFromTheCommandLine) {
  // 5/12 is 5 December or 12 May, both later than the message, so rolling forward plays no part.
  const std::string line = "2025-03-05T10:00:00+00:00\tdinner on 5/12?\n";
  auto day_first = run_dateread(line, {"--day-first"});
  auto month_first = run_dateread(line, {"--month-first"});
  ASSERT_EQ(day_first.size(), 1U);
  ASSERT_EQ(month_first.size(), 1U);
  EXPECT_EQ(day_first[0]["date"]["when"], "2025-12-05T19:00:00+00:00");
  EXPECT_EQ(month_first[0]["date"]["when"], "2025-05-12T19:00:00+00:00");
}

TEST(DatereadTest, UnknownOptionIsAUsageError) {
  // Calls the process directly because run_dateread expects exit code 0.
  auto result = util::run_process({DATEREAD_BIN, "--frobnicate"}, std::chrono::seconds(10), "",
                                  std::vector<std::string>{});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("usage: dateread"), std::string::npos);
}

}  // namespace
}  // namespace ferrowin

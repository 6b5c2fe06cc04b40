// The window's saved size and place: kept whole and private, read back as saved, a damaged or strange
// file never stops the window from opening (it opens at its default size, centred), and a place that
// no monitor shows any more is dropped.
#include "web/window/frame.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/sandbox.hpp"

namespace ferrowin::web::window {
namespace {

TEST(SavedFrame, IsReadBackAsSavedFromAPrivateFileThatKeepsItsOtherContents) {
  testing::Sandbox sandbox;
  const auto file = sandbox.write("data/window.json", R"({"other": {"kept": true}})");
  ASSERT_TRUE(save_frame(file, {.width = 900, .height = 700, .x = 40, .y = -20, .maximized = true}));
  const auto frame = load_frame(file);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 900);
  EXPECT_EQ(frame->height, 700);
  EXPECT_EQ(frame->x, 40);
  EXPECT_EQ(frame->y, -20);
  EXPECT_TRUE(frame->maximized);
  EXPECT_NE(sandbox.read("data/window.json").find(R"("kept": true)"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Where the display server keeps places to itself, none is saved and none is read.
  ASSERT_TRUE(save_frame(file, {.width = 800, .height = 600}));
  EXPECT_FALSE(load_frame(file)->x.has_value());
}

TEST(SavedFrame, ANoFileOrADamagedOneGivesNoFrameAndIsReplacedByTheNextSave) {
  testing::Sandbox sandbox;
  EXPECT_FALSE(load_frame(sandbox.path("missing.json")));
  const char* damaged[] = {
      "",
      "not json",
      "[1, 2]",
      R"({"FerrowinMainWindow": "big"})",
      R"({"FerrowinMainWindow": {"width": 900}})",
      R"({"FerrowinMainWindow": {"width": "900", "height": 700}})",
      R"({"FerrowinMainWindow": {"width": 0, "height": 700}})",
      R"({"FerrowinMainWindow": {"width": 900, "height": 99999999999}})",
      R"({"FerrowinMainWindow": {"width": 1.5, "height": 700}})",
  };
  for (const char* text : damaged) {
    const auto file = sandbox.write("window.json", text);
    EXPECT_FALSE(load_frame(file)) << text;
    ASSERT_TRUE(save_frame(file, {.width = 700, .height = 500})) << text;
    EXPECT_EQ(load_frame(file)->width, 700) << text;
  }
  // A place with only one coordinate is no place.
  const auto file =
      sandbox.write("window.json", R"({"FerrowinMainWindow": {"width": 900, "height": 700, "x": 5}})");
  EXPECT_FALSE(load_frame(file)->x.has_value());
}

TEST(SavedFrame, AFrameThatCannotBeWrittenLeavesTheOldFile) {
  testing::Sandbox sandbox;
  const auto blocker = sandbox.write("blocked", "a file where the folder should be");
  EXPECT_FALSE(save_frame(blocker / "window.json", Frame{}));
  EXPECT_EQ(sandbox.read("blocked"), "a file where the folder should be");
}

TEST(FitFrame, KeepsTheSizeWithinTheMinimumAndTheLargestMonitorAndThePlaceOnlyWhereItCanBeReached) {
  const std::vector<Area> two{{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
  struct Case {
    Frame saved;
    Frame fitted;
  };
  const Case cases[] = {
      {{.width = 900, .height = 700, .x = 100, .y = 50}, {.width = 900, .height = 700, .x = 100, .y = 50}},
      {{.width = 100, .height = 80}, {.width = MIN_W, .height = MIN_H}},
      {{.width = 5000, .height = 4000}, {.width = 1920, .height = 1050}},
      // on the second monitor
      {{.width = 900, .height = 700, .x = 2000, .y = 10}, {.width = 900, .height = 700, .x = 2000, .y = 10}},
      // on a third monitor that is gone, above every monitor, or with only a sliver of the strip showing
      {{.width = 900, .height = 700, .x = 3400, .y = 10}, {.width = 900, .height = 700}},
      {{.width = 900, .height = 700, .x = 100, .y = -300}, {.width = 900, .height = 700}},
      {{.width = 900, .height = 700, .x = -890, .y = 100}, {.width = 900, .height = 700}},
      {{.width = 900, .height = 700, .x = 100, .y = 1040}, {.width = 900, .height = 700}},
      // maximised stays maximised
      {{.width = 900, .height = 700, .maximized = true}, {.width = 900, .height = 700, .maximized = true}},
  };
  for (const Case& c : cases) {
    const Frame got = fit(c.saved, two);
    EXPECT_EQ(got.width, c.fitted.width);
    EXPECT_EQ(got.height, c.fitted.height);
    EXPECT_EQ(got.x, c.fitted.x) << c.saved.x.value_or(-1) << "," << c.saved.y.value_or(-1);
    EXPECT_EQ(got.y, c.fitted.y);
    EXPECT_EQ(got.maximized, c.fitted.maximized);
  }
  // With no monitor reported, the size is kept within its bounds and the place dropped.
  const Frame alone = fit({.width = 900, .height = 700, .x = 10, .y = 10}, {});
  EXPECT_EQ(alone.width, 900);
  EXPECT_FALSE(alone.x.has_value());
}

}  // namespace
}  // namespace ferrowin::web::window

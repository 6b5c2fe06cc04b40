/*
 * Checks how variables become an Environment, with a map standing in for the process environment,
 * so the expected values don't depend on what is really set.
 */
#include "core/environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ferrowin::core {
namespace {

Environment from(const std::map<std::string, std::string>& variables) {
  return read_environment([&](const char* name) -> const char* {
    // A missing name gives nullptr and one set to "" gives an empty string, so the reader meets
    // both forms of unset. The pointer stays good because the map outlives the read.
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  });
}

TEST(Environment, ReadsEachVariableAndTakesEmptyAsUnset) {
  EXPECT_EQ(from({}), Environment{});
  const Environment set = from({{"FERROWIN_CONTACTS_DIR", "/c"},
                                {"FERROWIN_JUDGE", "/j"},
                                {"FERROWIN_NO_MODEL", "0"},  // any value switches the model off
                                {"FERROWIN_HUB_STATE", "/h"},
                                {"FERROWIN_ORVEL_PAGE", "/o"},
                                {"FERROWIN_GANTREY_DIR", "/g"},
                                {"FERROWIN_GOOGLE_BASE", "http://127.0.0.1:9310//"}});
  EXPECT_EQ(set.contacts_dir, "/c");
  EXPECT_EQ(set.judge, "/j");
  EXPECT_TRUE(set.no_model);
  EXPECT_EQ(set.hub_state, "/h");
  EXPECT_EQ(set.orvel_page, "/o");
  EXPECT_EQ(set.gantrey_dir, "/g");
  EXPECT_EQ(set.google_base, "http://127.0.0.1:9310");
  // Trailing slashes are cut from the base, so "/" shrinks to nothing and counts as unset, like
  // the empty values beside it.
  EXPECT_EQ(from({{"FERROWIN_CONTACTS_DIR", ""},
                  {"FERROWIN_JUDGE", ""},
                  {"FERROWIN_NO_MODEL", ""},
                  {"FERROWIN_GOOGLE_BASE", "/"}}),
            Environment{});
}

}  // namespace
}  // namespace ferrowin::core

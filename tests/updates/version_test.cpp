/*
 * Pins down two rules of the update check: when one version string counts as newer than another,
 * and when a JSON manifest turns into an offer for the installed version.
 */
#include "updates/version.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace ferrowin::updates {
namespace {

TEST(IsNewer, ComparesRunsOfDigits) {
  // Rows are candidate, installed, expected. Digit runs compare as numbers and a missing run
  // counts as zero, so 1.2 and 1.2.0 tie. v2.0-rc1 yields 2, 0, 1 against 2, 0 and wins. The last
  // row exceeds 64 bits and must still compare as large.
  const std::vector<std::tuple<const char*, const char*, bool>> cases{
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"0.1.10", "0.1.9", true},
      {"0.1.9", "0.1.10", false},
      {"0.2.0", "0.1.0", true},
      {"1", "0.9.9", true},
      {"beta", "0", false},
      {"beta", "0.0.1", false},
      {"0.0.1", "beta", true},
      {"v2.0-rc1", "2.0", true},
      {"2.0", "2.0", false},
      {"", "", false},
      {"99999999999999999999999", "1", true},
  };
  for (const auto& [candidate, installed, expected] : cases) {
    EXPECT_EQ(is_newer(candidate, installed), expected) << candidate << " against " << installed;
  }
}

TEST(OfferIn, OnlyANewerHttpsBuild) {
  const char* installed = "0.1.0";
  const auto good =
      offer_in(R"({"version": " 0.2.0 ", "url": " https://site.example/f.zip ", "notes": "New"})", installed);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->version, "0.2.0");
  EXPECT_EQ(good->url, "https://site.example/f.zip");
  EXPECT_EQ(good->notes, "New");
  // A numeric version and absent notes are both accepted.
  EXPECT_TRUE(offer_in(R"({"version": 1, "url": "https://site.example/f.zip"})", installed).has_value());
  // Bad manifests must come back empty, not throw.
  const std::vector<const char*> none{
      R"({"version": "0.1.0", "url": "https://site.example/f.zip"})",  // not newer
      R"({"version": "0.2.0", "url": "http://site.example/f.zip"})",   // not https
      R"({"version": "0.2.0"})",
      R"({"url": "https://site.example/f.zip"})",
      R"({"version": "", "url": "https://site.example/f.zip"})",
      R"(["0.2.0"])",
      "not json",
      "",
  };
  for (const char* manifest : none) {
    EXPECT_FALSE(offer_in(manifest, installed).has_value()) << manifest;
  }
}

}  // namespace
}  // namespace ferrowin::updates

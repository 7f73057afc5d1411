// Font choice against the fonts installed here (fonts-liberation2 among them).
#include "platform/fonts.h"

#include <gtest/gtest.h>

namespace {

TEST(Fonts, RequestsResolveToInstalledFamilies) {
  struct Case {
    const char* family;
    int weight;
    const char* served;
  } const cases[] = {
      {"Arial", 500, "Liberation Sans"},
      {"Arial", 700, "Liberation Sans"},
      {"Times New Roman", 400, "Liberation Serif"},
  };
  // Missing families resolve through fontconfig's substitutions, and weights 500 and 700 both
  // serve Liberation Sans.
  for (const auto& c : cases) EXPECT_EQ(platform::font_family_for(c.family, c.weight), c.served) << c.family;
  const platform::MatchedFont bold("Arial", 700);
  ASSERT_TRUE(bold.valid());
  EXPECT_EQ(bold.family(), "Liberation Sans");
}

TEST(Fonts, AFaceCoveringALanguagePrefersArialThenTheSansSerifFace) {
  // The expected face depends on whether a real Arial is installed; otherwise the configured
  // sans-serif family must answer.
  const bool arial_installed = platform::font_family_for("Arial", 400) == "Arial";
  const std::string sans = platform::font_family_for("sans-serif", 400);
  EXPECT_EQ(platform::font_for_language("en"), arial_installed ? "Arial" : sans);
  // A language no face covers gives an empty name.
  EXPECT_EQ(platform::font_for_language("xx-nowhere"), "");
}

}  // namespace

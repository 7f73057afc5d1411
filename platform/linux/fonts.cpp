// Font choice over fontconfig: matches after the configuration's and the
// default substitutions, and lists of installed faces by language.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <set>

namespace platform {
namespace {

std::string family_of(FcPattern* p) {
  FcChar8* family = nullptr;
  if (!p || FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family) return {};
  return reinterpret_cast<const char*>(family);
}

}  // namespace

MatchedFont::MatchedFont(const std::string& family, int weight, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  if (italic) FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  pattern_ = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
}

MatchedFont::~MatchedFont() {
  if (pattern_) FcPatternDestroy(static_cast<FcPattern*>(pattern_));
}

std::string MatchedFont::family() const { return family_of(static_cast<FcPattern*>(pattern_)); }

std::string font_family_for(const std::string& family, int weight) { return MatchedFont(family, weight).family(); }

std::string font_for_language(const std::string& language) {
  if (!FcInit()) return {};
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* list = FcFontList(nullptr, pattern, objects);
  std::set<std::string> families;
  for (int i = 0; list && i < list->nfont; ++i) {
    const std::string f = family_of(list->fonts[i]);
    if (!f.empty()) families.insert(f);
  }
  if (list) FcFontSetDestroy(list);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (families.empty()) return {};
  if (families.count("Arial")) return "Arial";

  // The sans-serif family the system configures, when it is among them.
  FcPattern* sans = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(sans, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
  FcConfigSubstitute(nullptr, sans, FcMatchPattern);
  FcDefaultSubstitute(sans);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, sans, &result);
  std::string chosen;
  if (match) {
    const std::string f = family_of(match);
    if (families.count(f)) chosen = f;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(sans);
  return chosen.empty() ? *families.begin() : chosen;
}

}  // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig 2.14 loses a few bytes while it parses its configuration; the
// leak checker of programs that choose fonts must not count them against us.
// Weak: a program with suppressions of its own keeps them.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

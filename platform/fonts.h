// Font choice in place of GDI's font mapper and font enumeration: fontconfig
// picks the installed font for a requested family, weight and slant (with its
// substitutions: "Arial" gives Liberation Sans), or a face covering a language.
#pragma once

#include <string>

namespace platform {

// A font fontconfig matched for a request, for the drawing layers to render with.
class MatchedFont {
 public:
  // weight as GDI gives it (400 normal, 700 bold).
  MatchedFont(const std::string& family, int weight, bool italic = false);
  ~MatchedFont();
  MatchedFont(const MatchedFont&) = delete;
  MatchedFont& operator=(const MatchedFont&) = delete;

  bool valid() const { return pattern_ != nullptr; }
  std::string family() const;
  // fontconfig's pattern of the match (an FcPattern*), for cairo's FreeType faces.
  void* pattern() const { return pattern_; }

 private:
  void* pattern_ = nullptr;
};

// The family fontconfig serves for a requested family and GDI weight.
std::string font_family_for(const std::string& family, int weight);

// An installed TrueType face of normal weight, not italic, covering the
// language (fontconfig's name, e.g. "ja"): "Arial" first, else the configured
// sans-serif face, else any; empty when none covers it.
std::string font_for_language(const std::string& language);

}  // namespace platform

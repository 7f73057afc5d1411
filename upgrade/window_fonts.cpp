// Code-page rows and font sizes for the progress window.
#include "upgrade/window_fonts.h"

#include <cmath>

namespace upgrade {

std::vector<CodePageRow> code_page_table() {
  // Every row holds a code page, a face and a character set. An empty face is filled in later by
  // settle_faces. The 1252 row comes first because row_for falls back to the first row.
  return {{1252, "", 0},         {874, "", 222},       {932, "MS Gothic", 128}, {936, "Arial", 134},
          {949, "Arial", 129},   {950, "Arial", 136},  {1250, "", 238},         {1251, "Arial", 204},
          {1253, "", 161},       {1254, "", 162},      {1255, "", 177},         {1256, "", 178},
          {1257, "", 186},       {1361, "", 130}};
}

std::string language_for_charset(int charset) {
  switch (charset) {
    case 222: return "th";
    case 128: return "ja";
    case 134: return "zh-cn";
    // Both 129 and 130 map to Korean. Charset 0 of the 1252 row, and any value not listed here,
    // falls to "en".
    case 129:
    case 130: return "ko";
    case 136: return "zh-tw";
    case 238: return "pl";
    case 204: return "ru";
    case 161: return "el";
    case 162: return "tr";
    case 177: return "he";
    case 178: return "ar";
    case 186: return "lt";
    default: return "en";
  }
}

int ansi_code_page_for_locale(std::string_view locale) {
  // The language ends at the first '_', '.' or '@'; when none is found the whole name is used. For
  // example, "ja_JP.UTF-8" gives "ja".
  const std::string_view lang = locale.substr(0, locale.find_first_of("_.@"));
  const std::string_view territory =
      locale.find('_') == std::string_view::npos ? std::string_view() : locale.substr(locale.find('_') + 1, 2);
  struct Entry {
    std::string_view language;
    int code_page;
  };
  static constexpr Entry table[] = {
      {"th", 874},   {"ja", 932},   {"ko", 949},   {"ru", 1251},  {"uk", 1251}, {"be", 1251}, {"bg", 1251},
      {"sr", 1251},  {"mk", 1251},  {"pl", 1250},  {"cs", 1250},  {"sk", 1250}, {"hu", 1250}, {"sl", 1250},
      {"hr", 1250},  {"ro", 1250},  {"el", 1253},  {"tr", 1254},  {"he", 1255}, {"ar", 1256}, {"fa", 1256},
      {"ur", 1256},  {"lt", 1257},  {"lv", 1257},  {"et", 1257},
  };
  // "zh_CN", a bare "zh" and any other territory give 936.
  if (lang == "zh") return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
  for (const auto& e : table) {
    if (e.language == lang) return e.code_page;
  }
  return 1252;
}

void settle_faces(std::vector<CodePageRow>& rows, const std::function<std::string(const std::string&)>& ini_value,
                  const std::function<std::string(int)>& pick) {
  for (auto& row : rows) {
    const std::string set = ini_value("codepage" + std::to_string(row.code_page));
    // An ini value replaces even a face the row already has. Values of 32 characters or more are
    // ignored.
    if (!set.empty() && set.size() < 32) row.face = set;
    if (row.face.empty()) row.face = pick(row.charset);
  }
}

const CodePageRow& row_for(const std::vector<CodePageRow>& rows, int code_page) {
  for (const auto& row : rows) {
    if (row.code_page == code_page) return row;
  }
  // The rows must not be empty.
  return rows.front();
}

std::vector<WindowFont> window_fonts(const std::string& face, double dpi) {
  // For example, at 144 dpi the scale is 1.5, so 11 becomes 16.5, which lround rounds away from
  // zero to 17, and 13 becomes 20.
  const double scale = (dpi > 0 ? dpi : 96.0) / 96.0;
  std::vector<WindowFont> fonts;
  for (int h : {11, 12, 13, 14, 15, 17}) fonts.push_back({face, static_cast<int>(std::lround(h * scale)), false});
  // The bold font is always last, at index 6.
  fonts.push_back({face, static_cast<int>(std::lround(12 * scale)), true});
  return fonts;
}

}  // namespace upgrade

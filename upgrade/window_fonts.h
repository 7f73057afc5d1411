// The progress window's fonts: the face comes from the code-page row that
// matches the system's ANSI code page (on Linux: derived from the locale),
// settable per row in [international] "codepage<N>", else the row's own, else
// one found among the installed fonts of its character set.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace upgrade {

struct CodePageRow {
  int code_page;
  std::string face;  // empty: to be found
  int charset;
};

std::vector<CodePageRow> code_page_table();

// The fontconfig language that stands for a Windows character set.
std::string language_for_charset(int charset);

// The ANSI code page Windows would use for a locale name such as
// "ja_JP.UTF-8" (1252 for anything unknown).
int ansi_code_page_for_locale(std::string_view locale);

// Settles every row's face: ini_value("codepage<N>") when set and shorter
// than 32 characters, else the row's own, else pick(charset).
void settle_faces(std::vector<CodePageRow>& rows, const std::function<std::string(const std::string&)>& ini_value,
                  const std::function<std::string(int charset)>& pick);

// The row for a code page; the first row when none matches.
const CodePageRow& row_for(const std::vector<CodePageRow>& rows, int code_page);

struct WindowFont {
  std::string face;
  int pixel_height;
  bool bold;
};

// Heights 11, 12, 13, 14, 15, 17 and a bold 12 at 96 dots per inch, scaled by
// dpi / 96 (96 when dpi is not positive). The window's lines use index 2.
std::vector<WindowFont> window_fonts(const std::string& face, double dpi);

}  // namespace upgrade

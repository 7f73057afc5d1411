// Pictures and folders for the converter's tests: solid and patterned float
// pictures, a cube of six distinctly coloured faces, picture files in any
// format the decoder reads, and a display that records what it is shown.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "panorama/float_image.h"
#include "panorama/progress.h"

namespace orbisk::fixtures {

using Bgr = std::array<float, 3>;

// Face colours in cube order: right red, left green, bottom blue, top yellow, front magenta, back cyan.
inline constexpr Bgr kFaceColours[6] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};

FloatImage solid(int rows, int cols, Bgr colour);
ImageSet solid_cube(int n);

// Nearest of the six face colours to a pixel, or -1 for black.
int face_colour_at(const FloatImage& image, int row, int col);

// Sets GraphicsMagick up once, for tests that use it directly as an independent reader or writer.
void use_graphicsmagick();

// Writes `image` in a format GraphicsMagick writes ("BMP", "PNG", "GIF", "TGA", "TIFF", "WBMP", "JPEG").
void write_picture(const std::filesystem::path& path, const FloatImage& image, const std::string& format);

// What a display was asked to show, in order: texts and bar values.
struct DisplayLog {
  struct Entry {
    std::string text;  // empty for a bar value
    int value = -1;    // -1 for a text
  };
  std::vector<Entry> entries;
  std::vector<int> values() const;
  std::vector<std::string> texts() const;
};

class RecordingDisplay : public StatusDisplay {
 public:
  explicit RecordingDisplay(DisplayLog& log) : log_(log) {}
  void show_text(const std::string& text) override { log_.entries.push_back({text, -1}); }
  void show_value(int value) override { log_.entries.push_back({"", value}); }
  bool shown() override { return true; }

 private:
  DisplayLog& log_;
};

}  // namespace orbisk::fixtures

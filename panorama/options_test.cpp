// The command line (where options end, values, the size rule, the usage text)
// and the names a run forms from it.
#include "panorama/options.h"

#include <gtest/gtest.h>

#include "panorama/names.h"

using namespace orbisk;

TEST(CommandLine, OptionsValuesAndOperands) {
  // This covers values attached to the letter ("-ohemi"), a hex size ("-n0x1000" is 4096), an
  // attached value with its own minus sign ("-y-90") and an exponent ("1e1" is 10).
  const CommandLine line = parse_command_line(
      {"orbisk", "-i", "dome", "-ohemi", "-p", "box3", "-f", "nearest", "-n0x1000", "-x", "12.5", "-y-90", "-z", "1e1",
       "src.jpg", "dst.jpg", "extra"});
  EXPECT_FALSE(line.error);
  EXPECT_EQ(line.settings.input, "dome");
  EXPECT_EQ(line.settings.output, "hemi");
  EXPECT_EQ(line.settings.pattern, "box3");
  EXPECT_EQ(line.settings.filter, "nearest");
  EXPECT_EQ(line.settings.size, 4096);
  EXPECT_EQ(line.settings.angle_x, 12.5f);
  EXPECT_EQ(line.settings.angle_y, -90.0f);
  EXPECT_EQ(line.settings.angle_z, 10.0f);
  // The parser does not limit how many operands there are, so the third one, "extra", is kept.
  EXPECT_EQ(line.operands, (std::vector<std::string>{"src.jpg", "dst.jpg", "extra"}));

  const CommandLine defaults = parse_command_line({"orbisk", "a", "b"});
  EXPECT_EQ(defaults.settings.input, "cube");
  EXPECT_EQ(defaults.settings.output, "rect");
  EXPECT_EQ(defaults.settings.pattern, "rgss");
  EXPECT_EQ(defaults.settings.filter, "linear");
  // With no -n, the default 2048 passes through the size rule unchanged.
  EXPECT_EQ(apply_size_rule(defaults.settings.size), 2048);
}

TEST(CommandLine, WhereTheOptionsEnd) {
  struct Case {
    std::vector<std::string> args;
    bool error;
    std::vector<std::string> operands;
  };
  // A "-q" or "-:" fails on its letter before any value is read; once an operand has been seen, a
  // later "-n" is just another operand and needs no value.
  const Case cases[] = {
      {{"orbisk"}, false, {}},
      {{"orbisk", "-n", "256", "a", "-i", "dome"}, false, {"a", "-i", "dome"}},  // first operand ends them
      {{"orbisk", "--", "-a", "b"}, false, {"-a", "b"}},                          // consumed
      {{"orbisk", "-", "-n"}, false, {"-n"}},
      {{"orbisk", "/tmp/faces", "/tmp/out.jpg"}, false, {"/tmp/faces", "/tmp/out.jpg"}},  // paths, not options
      {{"orbisk", "-q", "x", "a", "b"}, true, {}},   // unknown letter
      {{"orbisk", "-:", "a", "b"}, true, {}},
      {{"orbisk", "a", "b", "-n"}, false, {"a", "b", "-n"}},
      {{"orbisk", "-n"}, true, {}},                   // no value left
      {{"orbisk", "-i", "cube", "-o"}, true, {}},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.error, c.error) << ::testing::PrintToString(c.args);
    // A parse that fails returns before operands are filled, so operands are compared only for
    // cases that parse.
    if (!c.error) {
      EXPECT_EQ(line.operands, c.operands) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(CommandLine, SizeRule) {
  struct Case {
    const char* text;
    int size;
  };
  // Worked: "010" is octal 8 and "0200" is octal 128, so they give 2048 and 128; "abc" reads as 0
  // and "-5000" is negative, so both give 2048; the huge number saturates and gives 6400; "1000px"
  // stops at 'p', so it gives 1000.
  const Case cases[] = {{"100", 2048}, {"127", 2048}, {"128", 128},  {"6400", 6400}, {"9000", 6400},
                        {"0x1000", 4096}, {"010", 2048}, {"0200", 128}, {"abc", 2048}, {"-5000", 2048},
                        {"99999999999999999999", 6400}, {"1000px", 1000}};
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line({"orbisk", "-n", c.text, "a", "b"});
    EXPECT_EQ(apply_size_rule(line.settings.size), c.size) << c.text;
  }
}

TEST(CommandLine, UsageText) {
  EXPECT_EQ(usage_text("./orbisk"),
            "./orbisk [-i input] [-o output] [-p pattern] [-f filter] [-n n] src dst\n"
            "\t-i ... Input  file type: cube, dome, hemi, ball, rect   [cube]\n"
            "\t-o ... Output file type: cube, dome, hemi, ball, rect   [rect]\n"
            "\t-p ... Sample pattern: cent, rgss, box2, box3, box4     [rgss]\n"
            "\t-f ... Filter type: nearest, linear                     [linear]\n"
            "\t-n ... Output size                                      [2048]\n");
}

TEST(Names, OutputNames) {
  struct Case {
    const char* dst;
    int index, count;
    const char* name;
  };
  // "pano.jpeg" is kept because its fourth character from the end is 'p'; ".png" is only four
  // units long, so it is not cut; in "dir.v2/pano" the dot is too far from the end to count.
  const Case cases[] = {
      {"dst", 0, 1, "dst.jpg"},
      {"pano.jpg", 0, 1, "pano.jpg"},
      {"pano.jpg", 0, 6, "pano_0.jpg"},
      {"pano.jpg", 5, 6, "pano_5.jpg"},
      {"pano.jpeg", 0, 1, "pano.jpeg.jpg"},
      {"a.bc", 0, 1, "a.bc.jpg"},    // four characters: left alone
      {"ab.cd", 0, 1, "ab.cd.jpg"},    // two-letter extension: kept
      {"ab.cde", 0, 1, "ab.jpg"},
      {".png", 0, 1, ".png.jpg"},
      {"dir.v2/pano", 0, 1, "dir.v2/pano.jpg"},
      {"bild.jpé", 0, 1, "bild.jpg"},     // characters, not bytes
      {"x.é€", 0, 1, "x.é€.jpg"},        // three bytes of the euro, still two characters
  };
  for (const Case& c : cases) EXPECT_EQ(output_name(c.dst, c.index, c.count), c.name) << c.dst;

  // At 304 characters the name is still cut only at its extension, and nothing else is shortened.
  const std::string long_dst = std::string(300, 'p') + ".jpg";
  EXPECT_EQ(output_name(long_dst, 3, 6), std::string(300, 'p') + "_3.jpg");  // never cut short
}

TEST(Names, CubeFaceNames) {
  // The face order here must match the order the loaders index by.
  EXPECT_EQ(cube_face_names("dir/sky"),
            (std::vector<std::string>{"dir/sky_face_right.bmp", "dir/sky_face_left.bmp", "dir/sky_face_bottom.bmp",
                                      "dir/sky_face_top.bmp", "dir/sky_face_front.bmp", "dir/sky_face_back.bmp"}));
}

// The exports that read BMP and PNG files and write PNG files by name.
#include "engine/error.h"
#include "engine/rw.h"
#include "imaging/bmp.h"
#include "imaging/png.h"

using namespace rw;

RW_EXPORT Image* rw_image_read_bmp(const char* name) { return bmp_read(name); }
RW_EXPORT Image* rw_image_read_png(const char* name) { return png_read(name); }

RW_EXPORT Image* rw_image_write_png(Image* image, const char* name) {
  return present(image) ? png_write(image, name) : nullptr;
}

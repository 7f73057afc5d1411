// Data of the image module (engine module 0x406), shared by its source files.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace rw {

struct FreeList;

struct ImageFormatEntry {
  char lowerKey[20];  // ".png"
  char upperKey[20];  // ".PNG"
  ImageReader reader;
  ImageWriter writer;
  ImageFormatEntry* next;
};

struct ImageModule {
  FreeList* images;
  char* path;
  std::uint32_t pathSize;
  std::uint8_t gamma[256];
  std::uint8_t inverseGamma[256];
  float gammaValue;
  char* scratch;
  std::uint32_t scratchSize;
  FreeList* formats;
  ImageFormatEntry* formatHead;
};

// Null until the engine has started.
ImageModule* image_module();

}  // namespace rw

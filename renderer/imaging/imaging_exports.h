// Exports of the imaging family: Images, Rasters, Textures and texture dictionaries.
#pragma once

#include "engine/rw_base.h"

// Images.
RW_EXPORT RwImage* rw_image_create(int width, int height, int depth);
// Returns 1 on success, as every test of it checks.
RW_EXPORT int rw_image_destroy(RwImage* image);
// Returns the image, or null on failure. At depths 4 and 8 a single block holds the rows followed
// by the palette, which starts at stride × height. Depth 32 gets no palette.
RW_EXPORT RwImage* rw_image_allocate_pixels(RwImage* image);
// Returns the image and leaves its pixel pointer null. A buffer given through rw_image_set_pixels
// is not freed.
RW_EXPORT RwImage* rw_image_free_pixels(RwImage* image);
// Returns dst on success. A 4-bit source is expanded through its palette into a 32-bit dst.
// Copying 32-bit into 4-bit returns null and sets an error.
RW_EXPORT RwImage* rw_image_copy(RwImage* dst, RwImage* src);
RW_EXPORT RwImage* rw_image_resample(RwImage* dst, RwImage* src);
// Returns a new image of the given size, each pixel averaging the source pixels it covers. For
// example, a 2 × 1 black and white image becomes a 1 × 1 image of 128 grey.
RW_EXPORT RwImage* rw_image_create_resample(RwImage* image, int width, int height);
// Resizes in place and returns the image. The overlapping pixels are kept, and the stride follows
// the new width: 3 wide at depth 32 gives 12. The new pixels live in the image's own block, even
// when the old ones belonged to the caller.
RW_EXPORT RwImage* rw_image_resize(RwImage* image, int width, int height);
// Returns the image on success. A mask of a different size gives null and an error. A palettised
// image becomes 32-bit, taking colours from its own palette and alpha from the mask's palette
// entry.
RW_EXPORT RwImage* rw_image_apply_mask(RwImage* image, RwImage* mask);
// Sets each palette entry's alpha to the largest of its R, G and B.
RW_EXPORT RwImage* rw_image_make_mask(RwImage* image);
// Writes alpha into the high byte of a 32-bit image's pixels and returns the image; a 24-bit image
// gives null.
RW_EXPORT RwImage* rw_image_set_alpha(RwImage* image, int alpha);
RW_EXPORT int rw_image_get_width(RwImage* image);
RW_EXPORT int rw_image_get_height(RwImage* image);
RW_EXPORT int rw_image_get_depth(RwImage* image);
RW_EXPORT int rw_image_get_stride(RwImage* image);
RW_EXPORT std::uint8_t* rw_image_get_pixels(RwImage* image);
// Points the image at a buffer that stays the caller's: destroy, free_pixels and resize never free
// it. Set a matching stride with rw_image_set_stride.
RW_EXPORT RwImage* rw_image_set_pixels(RwImage* image, std::uint8_t* pixels);
RW_EXPORT RwImage* rw_image_set_stride(RwImage* image, int stride);
RW_EXPORT RwImage* rw_image_set_palette(RwImage* image, std::uint8_t* palette);
RW_EXPORT char* rw_image_set_path(const char* path);

// Picture files: BMP and PNG read, PNG written.
RW_EXPORT RwImage* rw_image_read_bmp(const char* name);
RW_EXPORT RwImage* rw_image_read_png(const char* name);
RW_EXPORT RwImage* rw_image_write_png(RwImage* image, const char* name);

RW_EXPORT RwImage* rw_image_set_from_raster(RwImage* image, RwRaster* raster);

// Rasters.
RW_EXPORT RwRaster* rw_raster_create(int width, int height, int depth, int flags);
RW_EXPORT int rw_raster_destroy(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_create_from_image(RwImage* image, int flags);
RW_EXPORT RwRaster* rw_raster_create_from_image_explicit(RwImage* image, int flags);
RW_EXPORT RwRaster* rw_raster_read(const char* name);
RW_EXPORT RwRaster* rw_raster_read_explicit(const char* name, int flags);
RW_EXPORT RwRaster* rw_raster_read_masked_raster(const char* name, const char* maskName);
RW_EXPORT RwRaster* rw_raster_set_from_image(RwRaster* raster, RwImage* image);
RW_EXPORT std::uint8_t* rw_raster_lock(RwRaster* raster, int level, int mode);
RW_EXPORT RwRaster* rw_raster_unlock(RwRaster* raster);
RW_EXPORT int rw_raster_get_width(RwRaster* raster);
RW_EXPORT int rw_raster_get_height(RwRaster* raster);
RW_EXPORT int rw_raster_get_depth(RwRaster* raster);
RW_EXPORT int rw_raster_get_stride(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_get_parent(RwRaster* raster);
RW_EXPORT int rw_raster_get_format(RwRaster* raster);
RW_EXPORT int rw_raster_get_type(RwRaster* raster);
RW_EXPORT int rw_raster_get_num_levels(RwRaster* raster);
// Gives the offset through two 16-bit out-parameters rather than through the return value.
RW_EXPORT RwRaster* rw_raster_get_offset(RwRaster* raster, std::int16_t* x, std::int16_t* y);
RW_EXPORT RwRaster* rw_raster_push_context(RwRaster* raster);
RW_EXPORT RwRaster* rw_raster_pop_context(void);
RW_EXPORT RwRaster* rw_raster_get_current_context(void);
RW_EXPORT int rw_raster_clear(RwRaster* raster, int pixel);
RW_EXPORT RwRaster* rw_raster_render(RwRaster* raster, int x, int y);
RW_EXPORT RwRaster* rw_raster_render_fast(RwRaster* raster, int x, int y);
RW_EXPORT RwRaster* rw_raster_render_scaled(RwRaster* raster, int x, int y, int width, int height);
// Takes the sub-raster first, then its parent and a rectangle.
RW_EXPORT RwRaster* rw_raster_sub_raster(RwRaster* sub, RwRaster* parent, int x, int y, int width, int height);

// Textures and texture dictionaries.
typedef struct RwTexture RwTexture;
typedef struct RwTexDictionary RwTexDictionary;
// Receives the same pair of names that rw_texture_read takes.
typedef RwTexture* (*RwTextureReadCallback)(const char* name, const char* maskName);
// Unlike the read callback, it gets the names as writable char buffers, together with a level and
// a format.
typedef int (*RwTextureMipLevelNameCallback)(char* name, char* maskName, int level, int format);
// The callback type that rw_tex_dictionary_for_all_textures takes along with its void* data
// argument.
typedef RwTexture* (*RwTextureCallback)(RwTexture* texture, void* data);

RW_EXPORT RwTexture* rw_texture_create(RwRaster* raster);
RW_EXPORT int rw_texture_destroy(RwTexture* texture);
RW_EXPORT RwTexture* rw_texture_add_ref(RwTexture* texture);
RW_EXPORT int rw_texture_get_ref_count(RwTexture* texture);
RW_EXPORT RwRaster* rw_texture_get_raster(RwTexture* texture);
RW_EXPORT RwTexture* rw_texture_set_raster(RwTexture* texture, RwRaster* raster);
RW_EXPORT char* rw_texture_get_name(RwTexture* texture);
RW_EXPORT char* rw_texture_get_mask_name(RwTexture* texture);
RW_EXPORT RwTexture* rw_texture_set_name(RwTexture* texture, const char* name);
RW_EXPORT RwTexture* rw_texture_set_mask_name(RwTexture* texture, const char* maskName);
RW_EXPORT int rw_texture_get_masked(RwTexture* texture);
RW_EXPORT void rw_texture_set_masked(RwTexture* texture, int masked);
RW_EXPORT int rw_texture_get_filter_mode(RwTexture* texture);
RW_EXPORT RwTexture* rw_texture_set_filter_mode(RwTexture* texture, int filter);
RW_EXPORT int rw_texture_get_addressing(RwTexture* texture);
RW_EXPORT RwTexture* rw_texture_set_addressing(RwTexture* texture, int addressing);
RW_EXPORT RwTexture* rw_texture_read(const char* name, const char* maskName);
RW_EXPORT int rw_texture_set_read_callback(RwTextureReadCallback callback);
RW_EXPORT RwTextureReadCallback rw_texture_get_read_callback(void);
// Despite the name, these set and read the callback that names the files of
// explicit mip levels; the generator itself has no export.
RW_EXPORT int rw_texture_set_mipmap_generation_callback(RwTextureMipLevelNameCallback callback);
RW_EXPORT RwTextureMipLevelNameCallback rw_texture_get_mipmap_generation_callback(void);
RW_EXPORT int rw_texture_set_mipmapping(int enable);
RW_EXPORT int rw_texture_get_mipmapping(void);
RW_EXPORT int rw_texture_set_auto_mipmapping(int enable);
RW_EXPORT int rw_texture_get_auto_mipmapping(void);
RW_EXPORT int rw_texture_raster_generate_mipmaps(RwRaster* raster, RwImage* image);

RW_EXPORT RwTexDictionary* rw_tex_dictionary_create(void);
RW_EXPORT int rw_tex_dictionary_destroy(RwTexDictionary* dictionary);
RW_EXPORT RwTexture* rw_tex_dictionary_add_texture(RwTexDictionary* dictionary, RwTexture* texture);
// Takes only the texture, with no dictionary argument.
RW_EXPORT RwTexture* rw_tex_dictionary_remove_texture(RwTexture* texture);
RW_EXPORT RwTexture* rw_tex_dictionary_find_named_texture(RwTexDictionary* dictionary, const char* name);
RW_EXPORT RwTexDictionary* rw_tex_dictionary_for_all_textures(RwTexDictionary* dictionary, RwTextureCallback callback,
                                                              void* data);
RW_EXPORT RwTexDictionary* rw_tex_dictionary_get_current(void);
RW_EXPORT RwTexDictionary* rw_tex_dictionary_set_current(RwTexDictionary* dictionary);

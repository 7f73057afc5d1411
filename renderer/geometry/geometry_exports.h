// Exports of the geometry family: binary Streams.
#pragma once

#include "engine/rw_base.h"

// Streams.
RW_EXPORT RwStream* rw_stream_open(RwMemoryBlock* block, int write);
RW_EXPORT RwStream* rw_stream_open_file(const char* path, int append);
RW_EXPORT int rw_stream_close(RwStream* stream, RwMemoryBlock* out);
RW_EXPORT int rw_stream_read(RwStream* stream, void* buffer, int length);
RW_EXPORT RwStream* rw_stream_write(RwStream* stream, const void* data, int length);

// The clump chunk: a Clump's Frame hierarchy, its distinct Geometries, its
// Atomics and every object's extensions, written and read back (Atomics and
// each Frame's children come back in reverse order).
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/error.h"
#include "geometry/stream.h"
#include "engine/rw.h"
#include "scene/world.h"

namespace rw {
namespace {

// One Frame's modelling matrix as written: four vectors (48 bytes), the parent's index in the
// Frame array (-1 for the root) and the matrix flags, 56 bytes in all.
struct FrameRecord {
  V3d right, up, at, pos;
  std::int32_t parent;
  std::uint32_t flags;
};
static_assert(sizeof(FrameRecord) == 56);

// An Atomic's 16-byte struct: the Frame index, the Geometry index (-1 when it has none), the
// object flags and a zero word.
struct AtomicRecord {
  std::int32_t frame;
  std::int32_t geometry;
  std::int32_t flags;
  std::int32_t reserved;
};

// Each Frame, then its next sibling's subtree, then its first child's: parents first.
void collect_frames(Frame* f, std::vector<Frame*>& out) {
  // A Frame is pushed before its first child's chain, so every parent precedes its children.
  // Example: root R with children A then B, and C under A, gives R, A, B, C.
  for (; f; f = f->child) {
    out.push_back(f);
    collect_frames(f->next, out);
  }
}
std::vector<Frame*> frame_array(Frame* root) {
  std::vector<Frame*> out;
  if (!root) return out;
  out.push_back(root);
  collect_frames(root->child, out);
  return out;
}

// Linear search; a Frame not in the array, such as the root's null parent, gives -1.
std::int32_t index_of(const std::vector<Frame*>& frames, const Frame* f) {
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i] == f) return static_cast<std::int32_t>(i);
  return -1;
}

std::vector<Atomic*> atomics_of(Clump* c) {
  std::vector<Atomic*> out;
  // Atomics come out in ring order, newest added first. Reading adds each at the head again, so
  // they come back reversed.
  for (ObjectLink* l = c->atomics.next; l != &c->atomics; l = l->next) out.push_back(atomic_of_clump_link(l));
  return out;
}

// Distinct Geometries in order of first use, found by pointer comparison; Atomics without one are
// skipped.
std::vector<Geometry*> geometries_of(const std::vector<Atomic*>& atomics) {
  std::vector<Geometry*> out;
  for (Atomic* a : atomics) {
    if (!a->geometry) continue;
    bool seen = false;
    for (Geometry* g : out) seen = seen || g == a->geometry;
    if (!seen) out.push_back(a->geometry);
  }
  return out;
}

std::int32_t geometry_index(const std::vector<Geometry*>& list, const Geometry* g) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == g) return static_cast<std::int32_t>(i);
  return -1;
}

constexpr std::uint32_t kHeader = kChunkHeaderSize;

// Payload sizes of the clump chunk and its list chunks, each excluding that chunk's own header,
// plus each Atomic chunk's payload size.
struct Layout {
  std::vector<Frame*> frames;
  std::vector<Atomic*> atomics;
  std::vector<Geometry*> geometries;
  std::uint32_t frameList = 0, geometryList = 0, clump = 0;
  std::vector<std::uint32_t> atomicSizes;
};

Layout layout(Clump* c) {
  Layout l;
  l.frames = frame_array(c->frame);
  l.atomics = atomics_of(c);
  l.geometries = geometries_of(l.atomics);
  // Frame list payload: a struct header, the count word and 56 bytes per Frame, then one extension
  // chunk header plus data per Frame.
  l.frameList = kHeader + 4 + 56 * static_cast<std::uint32_t>(l.frames.size());
  for (Frame* f : l.frames) l.frameList += kHeader + static_cast<std::uint32_t>(registry_extension_size(&g_frameRegistry, f));
  l.geometryList = kHeader + 4;
  for (Geometry* g : l.geometries) l.geometryList += kHeader + static_cast<std::uint32_t>(geometry_stream_size(g));
  // Clump payload: the count struct, then the frame list and geometry list with their headers,
  // then each Atomic and the clump extensions. Example with one Frame, one Geometry of size G, one
  // Atomic and no extension data, H being kHeader: frameList 2H+60, geometryList 2H+4+G, Atomic
  // 2H+16, clump 11H+84+G.
  l.clump = kHeader + 4 + kHeader + l.frameList + kHeader + l.geometryList;
  for (Atomic* a : l.atomics) {
    const std::uint32_t size =
        kHeader + 16 + kHeader + static_cast<std::uint32_t>(registry_extension_size(&g_atomicRegistry, a));
    l.atomicSizes.push_back(size);
    l.clump += kHeader + size;
  }
  l.clump += kHeader + static_cast<std::uint32_t>(registry_extension_size(&g_clumpRegistry, c));
  return l;
}

bool write_struct(Stream* s, const void* data, std::uint32_t size) {
  return stream_write_chunk_header(s, kChunkStruct, size) && stream_write_words(s, data, size);
}

}  // namespace

// Returns the payload length, the same quantity the clump chunk header stores.
std::int32_t clump_stream_size(Clump* c) { return static_cast<std::int32_t>(layout(c).clump); }

Clump* clump_stream_write(Clump* c, Stream* s) {
  const Layout l = layout(c);
  // Each step runs only if the ones before it succeeded, so the first failure stops all further
  // writing. The order must match both the sizes from layout and the order the reader expects.
  bool ok = stream_write_chunk_header(s, kChunkClump, l.clump);
  const std::int32_t n = static_cast<std::int32_t>(l.atomics.size());
  ok = ok && write_struct(s, &n, 4);
  ok = ok && stream_write_chunk_header(s, kChunkFrameList, l.frameList);
  // The count word followed by every FrameRecord, sent as one struct chunk.
  std::vector<std::uint8_t> records(4 + 56 * l.frames.size());
  const std::int32_t f = static_cast<std::int32_t>(l.frames.size());
  std::memcpy(records.data(), &f, 4);
  for (std::size_t i = 0; i < l.frames.size(); ++i) {
    const Matrix& m = l.frames[i]->modelling;
    const FrameRecord r{m.right, m.up, m.at, m.pos, index_of(l.frames, l.frames[i]->parent), m.flags};
    std::memcpy(records.data() + 4 + 56 * i, &r, 56);
  }
  ok = ok && write_struct(s, records.data(), static_cast<std::uint32_t>(records.size()));
  // Frame extensions follow all the records, in the same parent-first order.
  for (Frame* fr : l.frames) ok = ok && registry_extension_write(&g_frameRegistry, s, fr);
  ok = ok && stream_write_chunk_header(s, kChunkGeometryList, l.geometryList);
  const std::int32_t g = static_cast<std::int32_t>(l.geometries.size());
  ok = ok && write_struct(s, &g, 4);
  for (Geometry* geometry : l.geometries) ok = ok && geometry_stream_write(geometry, s);
  for (std::size_t i = 0; i < l.atomics.size() && ok; ++i) {
    Atomic* a = l.atomics[i];
    const AtomicRecord r{index_of(l.frames, a->object.frame), geometry_index(l.geometries, a->geometry),
                         a->object.flags, 0};
    // The Atomic chunk header carries the size from layout, covering the struct and the extensions
    // inside.
    ok = stream_write_chunk_header(s, kChunkAtomic, l.atomicSizes[i]) && write_struct(s, &r, 16) &&
         registry_extension_write(&g_atomicRegistry, s, a);
  }
  ok = ok && registry_extension_write(&g_clumpRegistry, s, c);
  return ok ? c : nullptr;
}

namespace {

bool read_frames(Stream* s, Clump* c, std::vector<Frame*>& frames) {
  std::uint32_t length = 0;
  std::int32_t count = 0;
  if (!stream_find_chunk(s, kChunkFrameList, nullptr, nullptr) || !stream_find_chunk(s, kChunkStruct, &length, nullptr) ||
      length < 4 || !stream_read_words(s, &count, 4))
    return false;
  // The count is checked in 64 bits so a huge count cannot wrap the product, and any bytes past
  // the records are skipped. Example: length 4 + 2*56 + 8 reads two records and skips 8.
  if (count < 0 || static_cast<std::uint64_t>(count) * 56 > length - 4) return false;
  std::vector<FrameRecord> records(static_cast<std::size_t>(count));
  if (count && !stream_read_words(s, records.data(), 56 * static_cast<std::uint32_t>(count))) return false;
  if (length - 4 - 56 * static_cast<std::uint32_t>(count) && !stream_skip(s, length - 4 - 56 * static_cast<std::uint32_t>(count)))
    return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const FrameRecord& r = records[static_cast<std::size_t>(i)];
    // Every Frame after the first hangs below an earlier one, so the Clump owns them all.
    if (i > 0 && (r.parent < 0 || r.parent >= i)) return false;
    Frame* f = frame_create();
    if (!f) return false;
    Matrix& m = f->modelling;
    m.right = r.right;
    m.up = r.up;
    m.at = r.at;
    m.pos = r.pos;
    // Stored flags are ignored and recomputed. matrix_optimize sets them within 0.01 tolerances,
    // and only an orthonormal, right-handed matrix (right dotted with up cross at at least 0.99)
    // keeps kMatrixOrthonormal; a mirrored one gets 0.
    m.flags = 0;
    const MatrixTolerance tolerance{0.01f, 0.01f, 0.01f};
    matrix_optimize(&m, &tolerance);
    const bool orthonormal = (m.flags & kMatrixOrthonormal) == kMatrixOrthonormal &&
                             dot(m.right, cross(m.up, m.at)) >= 0.99f;
    m.flags = orthonormal ? static_cast<std::uint32_t>(kMatrixOrthonormal) : 0u;
    // The first record becomes the Clump's root whatever its parent field says. Later ones attach
    // to the earlier Frame they name, so on any failure they are already inside the Clump's
    // hierarchy for clump_destroy.
    if (i == 0) {
      c->frame = f;
    } else {
      frame_add_child(frames[static_cast<std::size_t>(r.parent)], f);
    }
    frames.push_back(f);
  }
  // Extensions are read after all Frames, in record order, matching the writer.
  for (Frame* f : frames)
    if (!registry_extension_read(&g_frameRegistry, s, f)) return false;
  return true;
}

bool read_atomic(Stream* s, Clump* c, const std::vector<Frame*>& frames, const std::vector<Geometry*>& geometries) {
  AtomicRecord r{};
  if (!stream_find_chunk(s, kChunkAtomic, nullptr, nullptr) || !stream_read_struct(s, &r, sizeof r, nullptr))
    return false;
  Atomic* a = atomic_create();
  if (!a) return false;
  clump_add_atomic(c, a);  // from here the Clump frees it on failure
  // Only the low 8 bits of the stored flags are kept.
  a->object.flags = static_cast<std::uint8_t>(r.flags);
  // With no Frames in the Clump, the Frame index is not looked at.
  if (!frames.empty()) {
    if (r.frame < 0 || r.frame >= static_cast<std::int32_t>(frames.size())) return false;
    atomic_set_frame(a, frames[static_cast<std::size_t>(r.frame)]);
  }
  // With an empty geometry list, the Atomic's own Geometry chunk follows. The local handle is
  // destroyed once the Atomic has been given it, just as the list's handles are after all Atomics
  // are read.
  if (geometries.empty()) {
    if (!stream_find_chunk(s, kChunkGeometry, nullptr, nullptr)) return false;
    Geometry* g = geometry_stream_read(s);
    if (!g) return false;
    atomic_set_geometry(a, g, false);
    geometry_destroy(g);
  } else {
    if (r.geometry < 0 || r.geometry >= static_cast<std::int32_t>(geometries.size())) return false;
    atomic_set_geometry(a, geometries[static_cast<std::size_t>(r.geometry)], false);
  }
  return registry_extension_read(&g_atomicRegistry, s, a) != nullptr;
}

}  // namespace

Clump* clump_stream_read_content(Stream* s) {
  std::vector<Frame*> frames;
  std::vector<Geometry*> geometries;
  std::int32_t n = 0;
  // A negative Atomic count is rejected before any Clump is made.
  if (!stream_read_struct(s, &n, 4, nullptr) || n < 0) {
    error_set(0, kErrReadHeader);
    return nullptr;
  }
  Clump* c = clump_create();
  if (!c) return nullptr;
  bool ok = read_frames(s, c, frames);
  std::int32_t g = 0;
  ok = ok && stream_find_chunk(s, kChunkGeometryList, nullptr, nullptr) && stream_read_struct(s, &g, 4, nullptr) &&
       g >= 0;
  for (std::int32_t i = 0; ok && i < g; ++i) {
    Geometry* geometry = stream_find_chunk(s, kChunkGeometry, nullptr, nullptr) ? geometry_stream_read(s) : nullptr;
    ok = geometry != nullptr;
    if (ok) geometries.push_back(geometry);
  }
  for (std::int32_t i = 0; ok && i < n; ++i) ok = read_atomic(s, c, frames, geometries);
  // The list's Geometry handles are released on success and failure alike, once every Atomic has
  // had its chance to take them.
  for (Geometry* geometry : geometries) geometry_destroy(geometry);
  ok = ok && registry_extension_read(&g_clumpRegistry, s, c);
  // Any failure destroys the partly built Clump, along with whatever Frames and Atomics it
  // gathered, and reports kErrReadHeader.
  if (!ok) {
    clump_destroy(c);
    error_set(0, kErrReadHeader);
    return nullptr;
  }
  return c;
}

}  // namespace rw

using namespace rw;

RW_EXPORT Clump* rw_clump_stream_write(Clump* c, Stream* s) {
  return present(c) && present(s) ? clump_stream_write(c, s) : nullptr;
}
// Reads from a stream already positioned past the clump chunk header.
RW_EXPORT Clump* rw_clump_stream_read_no_header(Stream* s) { return present(s) ? clump_stream_read_content(s) : nullptr; }
RW_EXPORT Clump* rw_clump_stream_read(Stream* s) {
  if (!present(s) || !stream_find_chunk(s, kChunkClump, nullptr, nullptr)) return nullptr;
  return clump_stream_read_content(s);
}
// Returns the clump chunk's payload length, or 0 when the chunk is missing.
RW_EXPORT int rw_clump_stream_length(Stream* s) {
  std::uint32_t length = 0;
  if (!present(s) || !stream_find_chunk(s, kChunkClump, &length, nullptr)) return 0;
  return static_cast<int>(length);
}

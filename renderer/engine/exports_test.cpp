// Both renderer libraries as the host sees them: their dynamic symbol tables
// against the full list of exports, and the answers where they differ.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/rw.h"
#include "platform/glwindow.h"
#include "testing/rw_bind.h"

namespace {

// Defined, global or weak symbols of an ELF64 shared object's .dynsym.
std::set<std::string> exported_symbols(const char* path) {
  // Reads the whole file into memory; a missing or unreadable file gives an empty vector, hence an
  // empty set, which the tests reject with ASSERT_FALSE.
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  // Only 64-bit ELF is parsed; any other file answers an empty set.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Copies section header i out of the section table at e_shoff + i * e_shentsize; memcpy avoids
  // relying on the buffer's alignment.
  auto section = [&](std::size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // A dynamic symbol table's sh_link names the string table that holds its symbol names.
    const Elf64_Shdr strtab = section(sh.sh_link);
    for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      const int bind = ELF64_ST_BIND(sym.st_info);
      // Undefined symbols are imports and local ones are not visible to the host; st_name 0 marks
      // a symbol with no name, such as the null entry at index 0.
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) || sym.st_name == 0) continue;
      // The name is the NUL-terminated string at the string table's file offset plus st_name.
      names.insert(file.data() + strtab.sh_offset + sym.st_name);
    }
  }
  return names;
}

// One name per line, blank lines skipped; a repeated name counts once since the result is a set.
std::set<std::string> interface_list() {
  std::ifstream in(RW_TESTDATA_DIR "/exports.txt");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.insert(line);
  }
  return names;
}

// target is what rw_target must answer; initMessage is the one message rw_engine_init must pass to
// its callback.
struct Library {
  const char* name;
  const char* path;
  int target;
  const char* initMessage;  // null: none
};
const Library kLibraries[] = {
    {"ombra", RW_OMBRA_LIBRARY, 1, "+ Render System: OPENGL"},
    {"lucet", RW_LUCET_LIBRARY, 0, nullptr},
};

TEST(Exports, EveryExportedNameBelongsToTheInterface) {
  const std::set<std::string> wanted = interface_list();
  ASSERT_EQ(wanted.size(), 412u) << "411 functions and one data word";
  for (const auto& lib : kLibraries) {
    SCOPED_TRACE(lib.name);
    const std::set<std::string> have = exported_symbols(lib.path);
    ASSERT_FALSE(have.empty());
    // Every exported name must be listed, but listed names not yet exported are only counted and
    // printed, not failed.
    for (const auto& name : have) EXPECT_TRUE(wanted.count(name)) << "exported but not in the interface: " << name;
    std::size_t missing = 0;
    for (const auto& name : wanted) missing += have.count(name) ? 0 : 1;
    std::printf("%s: %zu of %zu exports present, %zu still missing\n", lib.name, wanted.size() - missing,
                wanted.size(), missing);
  }
}

// Families that have landed whole: every name of theirs in the interface list
// must be in both libraries. Names that come later with another family are excepted.
TEST(Exports, FinishedFamiliesAreCompleteInBothLibraries) {
  struct Family {
    const char* prefix;
    // Names with the prefix that are left out of the check.
    std::set<std::string> later;
  };
  const Family kFamilies[] = {
      {"rw_texture_", {}},
      {"rw_tex_dictionary_", {}},
      {"rw_image_read_bmp", {}},
      {"rw_image_read_png", {}},
      {"rw_image_write_png", {}},
      {"rw_material_", {}},
      {"rw_geometry_", {}},
      {"rw_morph_target_", {}},
      {"rw_light_", {}},
      {"rw_im2d_", {}},
      {"rw_im3d_", {}},
      {"rw_world_", {}},
      {"rw_clump_", {}},
      {"rw_atomic_", {"rw_atomic_get_skin"}},
      {"rw_intersection_", {}},
      {"rw_camera_for_all_clumps_in_frustum", {}},
  };
  const std::set<std::string> wanted = interface_list();
  for (const auto& lib : kLibraries) {
    SCOPED_TRACE(lib.name);
    const std::set<std::string> have = exported_symbols(lib.path);
    for (const Family& f : kFamilies) {
      int members = 0;
      for (const auto& name : wanted) {
        // rfind with position 0 is a starts-with test; for example rw_atomic_get_skin matches
        // rw_atomic_ but is skipped as a later name.
        if (name.rfind(f.prefix, 0) != 0 || f.later.count(name)) continue;
        ++members;
        EXPECT_TRUE(have.count(name)) << "missing: " << name;
      }
      // Keeps a prefix that matches nothing in the list from passing with no checks at all.
      EXPECT_GT(members, 0) << f.prefix;
    }
  }
}

// Filled by collect and cleared before each library's rw_engine_init.
std::vector<std::string> g_messages;
// Message callback for rw_engine_init: records each text and answers 1.
int collect(int, const char* text) {
  g_messages.emplace_back(text);
  return 1;
}

TEST(Exports, LibrariesAnswerTheirOwnWayAndShareNoState) {
  // Both loaded into one process at once, as a host trying one then the other might.
  rwtest::LoadedLibrary ombra(kLibraries[0].path);
  rwtest::LoadedLibrary lucet(kLibraries[1].path);
  const rwtest::LoadedLibrary* libs[] = {&ombra, &lucet};
  // ombra's device draws into a real window: the host's, shared by both here.
  void* window = platform::create_gl_window("exports test", 64, 64, false);
  ASSERT_NE(window, nullptr) << "no display: " << platform::window_error();
  for (int i = 0; i < 2; ++i) {
    const auto& lib = *libs[i];
    SCOPED_TRACE(kLibraries[i].name);
    // A data export, so its value is read through the symbol's address rather than called.
    const auto* optimus = static_cast<const std::int32_t*>(lib.symbol("NvOptimusEnablement"));
    ASSERT_NE(optimus, nullptr);
    EXPECT_EQ(*optimus, 1);
    EXPECT_EQ(RW_BIND(lib, rw_target)(), kLibraries[i].target);
    EXPECT_EQ(RW_BIND(lib, rw_video_memory_free)(), -1);
    EXPECT_EQ(RW_BIND(lib, rw_free)(nullptr), nullptr);

    g_messages.clear();
    // The second library starts its engine after the first has already started, so success here
    // shows each keeps its own state.
    ASSERT_EQ(RW_BIND(lib, rw_engine_init)(nullptr, collect, 1), 1) << "no state left over from the other library";
    if (kLibraries[i].initMessage) {
      EXPECT_EQ(g_messages, std::vector<std::string>{kLibraries[i].initMessage});
    } else {
      EXPECT_TRUE(g_messages.empty());
    }
    EXPECT_EQ(RW_BIND(lib, rw_engine_open)(window), 1);
    // Preset to a nonzero value so the check below shows that rw_engine_start writes 0.
    int out = 5;
    EXPECT_EQ(RW_BIND(lib, rw_engine_start)(0, &out), 1);
    EXPECT_EQ(out, 0);
  }
  EXPECT_EQ(RW_BIND(ombra, rw_engine_get_texture_memory_size)(), -1);
  EXPECT_EQ(RW_BIND(ombra, rw_engine_get_free_texture_memory_size)(), -1);
  // Both engines are terminated before the window they share is destroyed.
  for (const auto* lib : libs) RW_BIND(*lib, rw_term)();
  platform::destroy_gl_window(window);
}

}  // namespace

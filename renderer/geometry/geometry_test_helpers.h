// Helpers shared by the geometry tests.
#pragma once

#include <vector>

#include "geometry/geometry.h"

namespace rwtest {

// n new Materials appended to the Geometry's list, which holds their only references.
inline std::vector<rw::Material*> append_new_materials(rw::Geometry* g, int n) {
  std::vector<rw::Material*> out;
  for (int i = 0; i < n; ++i) {
    rw::Material* m = rw::material_create();
    rw::material_list_append(&g->matList, m);
    rw::material_destroy(m);
    out.push_back(m);
  }
  return out;
}

}  // namespace rwtest

// The object-pipeline nodes every device shares: light enumeration for
// Atomics and world sectors, and the scatter of mesh packets to material
// pipelines; and running an Atomic through its pipeline.
#pragma once

#include "pipeline/pipeline.h"

namespace rw {

extern const NodeDefinition kAtomicEnumerateLights;
extern const NodeDefinition kSectorEnumerateLights;
extern const NodeDefinition kMaterialScatter;

// The Atomic's own pipeline, or else the default atomic pipeline; null when the run fails.
RwAtomic* atomic_pipeline_render(RwAtomic* a);

// The scatter data of a mesh packet: the Material whose pipeline draws it.
struct ScatterData {
  RwMaterial* material;
};

}  // namespace rw

// The exported interface of both renderer libraries: flat C functions over
// opaque engine objects. The host (and our renderer host tool) sees only this.
// A family that joins adds its export header here.
#pragma once

#include "engine/rw_base.h"
#include "geometry/geometry_exports.h"
#include "imaging/imaging_exports.h"
#include "pipeline/pipeline_exports.h"
#include "scene/scene_exports.h"

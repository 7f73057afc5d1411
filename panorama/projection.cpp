// Name lookup and run-time dispatch of the projections.
#include "panorama/projection.h"

namespace orbisk {

// Only these exact lower-case names match; "Cube" or " cube" give nullopt.
std::optional<Projection> projection_from_name(std::string_view name) {
  if (name == "cube") return Projection::Cube;
  if (name == "dome") return Projection::Dome;
  if (name == "hemi") return Projection::Hemi;
  if (name == "ball") return Projection::Ball;
  if (name == "rect") return Projection::Rect;
  return std::nullopt;
}

// Each case calls the template instance for that projection, so results equal a direct template
// call.
bool pixel_to_direction(Projection p, int face, float a, float b, int rows, int cols, Direction& d) {
  switch (p) {
    case Projection::Cube: return pixel_to_direction<Projection::Cube>(face, a, b, rows, cols, d);
    case Projection::Dome: return pixel_to_direction<Projection::Dome>(face, a, b, rows, cols, d);
    case Projection::Hemi: return pixel_to_direction<Projection::Hemi>(face, a, b, rows, cols, d);
    case Projection::Ball: return pixel_to_direction<Projection::Ball>(face, a, b, rows, cols, d);
    case Projection::Rect: return pixel_to_direction<Projection::Rect>(face, a, b, rows, cols, d);
  }
  // Reached only for a value outside the five enumerators, for example an integer cast to
  // Projection; d is then left unchanged.
  return false;
}

bool direction_to_pixel(Projection p, int& face, float& a, float& b, int rows, int cols, Direction d) {
  switch (p) {
    case Projection::Cube: return direction_to_pixel<Projection::Cube>(face, a, b, rows, cols, d);
    case Projection::Dome: return direction_to_pixel<Projection::Dome>(face, a, b, rows, cols, d);
    case Projection::Hemi: return direction_to_pixel<Projection::Hemi>(face, a, b, rows, cols, d);
    case Projection::Ball: return direction_to_pixel<Projection::Ball>(face, a, b, rows, cols, d);
    case Projection::Rect: return direction_to_pixel<Projection::Rect>(face, a, b, rows, cols, d);
  }
  // Likewise for an unknown value: false, with face, a and b left as they were.
  return false;
}

}  // namespace orbisk

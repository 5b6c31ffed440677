// Ground and atmosphere constants of one prediction: the wave number, the surface
// refractivity at the height of the system, the curvature of the effective earth and the
// surface transfer impedance of the ground.
#include <cmath>
#include <complex>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

void QVTPS(Model& model, float frequency, float system_elevation,
           float sea_level_refractivity, std::int32_t polarization, float permittivity,
           float conductivity) {
  PropagationPath& path = model.path;

  // Radians per metre for a frequency in MHz.
  path.wave_number = frequency / 47.7f;

  // The refractivity falls off exponentially with height (scale height 9460 m); an
  // elevation of exactly 0 means the value was measured at the surface.
  path.surface_refractivity = sea_level_refractivity;
  if (system_elevation != 0.0f) {
    path.surface_refractivity =
        sea_level_refractivity * std::exp(-system_elevation / 9460.0f);
  }

  // 157e-9 per metre is the curvature of the actual earth; refraction flattens it.
  path.effective_curvature =
      157e-9f * (1.0f - 0.04665f * std::exp(path.surface_refractivity / 179.3f));

  // Complex relative permittivity of the ground; the conduction current makes the
  // imaginary part.
  const std::complex<float> relative_permittivity(
      permittivity, 376.62f * conductivity / path.wave_number);

  // Horizontal polarization: the principal root of (zq - 1), real part non-negative.
  const std::complex<float> root = std::sqrt(relative_permittivity - 1.0f);
  path.ground_impedance = {root.real(), root.imag()};

  // Vertical polarization divides the horizontal impedance by zq.
  if (polarization != 0) {
    path.ground_impedance = arith::divide(
        path.ground_impedance, {relative_permittivity.real(), relative_permittivity.imag()});
  }
}

}  // namespace vt

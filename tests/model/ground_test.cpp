// Ground and atmosphere constants from the radio-system parameters.
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "vt/model.hpp"

namespace {

// Exercises vt::QVTPS, which turns the radio-system parameters into a path's wave number, surface
// refractivity, effective curvature and ground impedance. Each test passes a positional brace list
// to prepare, which runs the routine on a fresh model, so no result depends on an earlier call.
// Expected values are fixed numbers or closed formulas recomputed in double precision, with
// tolerances sized for float results.
struct Ground {
  float frequency, system_elevation, refractivity;
  int polarization;
  float permittivity, conductivity;
};

vt::PropagationPath prepare(const Ground& g) {
  vt::Model model(vt::Variant::standard);
  vt::QVTPS(model, g.frequency, g.system_elevation, g.refractivity, g.polarization,
            g.permittivity, g.conductivity);
  return model.path;
}

// Curvature of the effective earth, in double precision.
double curvature(double refractivity) {
  // At 301 the exponential is about 5.36, so the bracket is about 0.75 and the result 1.1775e-7
  // per metre. The bracket reaches zero near 550 and is negative beyond.
  return 157e-9 * (1.0 - 0.04665 * std::exp(refractivity / 179.3));
}

TEST(QVTPS, WaveNumberIsFrequencyOver47point7) {
  EXPECT_EQ(prepare({47.7f, 0.0f, 301.0f, 0, 15.0f, 0.005f}).wave_number, 1.0f);
  EXPECT_NEAR(prepare({1000.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f}).wave_number,
              1000.0 / 47.7, 1e-5);
}

TEST(QVTPS, RefractivityIsReducedToTheSystemElevation) {
  const struct {
    float elevation, sea_level, expected;
    const char* why;
  } cases[] = {
      {9460.0f, 301.0f, static_cast<float>(301.0 / std::exp(1.0)), "one scale height: 1/e"},
      {-9460.0f, 301.0f, static_cast<float>(301.0 * std::exp(1.0)), "below sea level"},
      {1.0f, 301.0f, static_cast<float>(301.0 * std::exp(-1.0 / 9460.0)), "1 m reduces it"},
      {0.0f, 301.0f, 301.0f, "elevation exactly 0: taken as given"},
      {-0.0f, 250.0f, 250.0f, "-0 equals 0"},
      {0.0f, 1000.0f, 1000.0f, "even an implausible value is kept"},
  };
  for (const auto& c : cases) {
    const auto path = prepare({100.0f, c.elevation, c.sea_level, 0, 15.0f, 0.005f});
    // The tolerance is relative, a few float steps wide. The 1 m case lowers 301 by about 0.03,
    // far more than the 0.00009 allowed, so skipping the reduction would fail.
    EXPECT_NEAR(path.surface_refractivity, c.expected, 3e-7f * c.expected) << c.why;
  }
}

TEST(QVTPS, CurvatureFollowsTheReducedRefractivity) {
  const auto at_surface = prepare({100.0f, 0.0f, 301.0f, 0, 15.0f, 0.005f});
  EXPECT_NEAR(at_surface.effective_curvature, curvature(301.0), 1e-13);
  EXPECT_NEAR(at_surface.effective_curvature, 1.1775e-7f, 1e-11f);  // a 4/3 earth
  const auto high = prepare({100.0f, 9460.0f, 301.0f, 0, 15.0f, 0.005f});
  // The reduced refractivity is about 110.7, giving about 1.434e-7; a curvature taken from the
  // unreduced 301 would stay at 1.1775e-7 and fail.
  EXPECT_NEAR(high.effective_curvature, curvature(301.0 / std::exp(1.0)), 1e-13);
  // A denser atmosphere bends the rays more: a larger effective earth.
  const auto dense = prepare({100.0f, 0.0f, 400.0f, 0, 15.0f, 0.005f});
  EXPECT_LT(dense.effective_curvature, at_surface.effective_curvature);
}

TEST(QVTPS, ImpedanceIsTheRootOfPermittivityLessOneOverZqForVertical) {
  const struct {
    float frequency, permittivity, conductivity;
  } grounds[] = {{100.0f, 15.0f, 0.005f}, {20.0f, 80.0f, 5.0f}, {3000.0f, 4.0f, 0.001f}};
  for (const auto& g : grounds) {
    const double wave_number = g.frequency / 47.7;
    // For the first ground the wave number is 2.0964 and the imaginary part 376.62 x 0.005 /
    // 2.0964 = 0.898, so the horizontal root is about 3.7436 + 0.1200i.
    const std::complex<double> zq(g.permittivity, 376.62 * g.conductivity / wave_number);
    const std::complex<double> horizontal = std::sqrt(zq - 1.0);
    const std::complex<double> vertical = horizontal / zq;
    const auto h = prepare({g.frequency, 0.0f, 301.0f, 0, g.permittivity, g.conductivity});
    // Both parts are held to the modulus, because rounding in the large real part can reach a much
    // smaller imaginary one.
    EXPECT_NEAR(h.ground_impedance.re, horizontal.real(), 2e-6 * std::abs(horizontal));
    EXPECT_NEAR(h.ground_impedance.im, horizontal.imag(), 2e-6 * std::abs(horizontal));
    for (int code : {1, -1, 7}) {  // every code but 0 is vertical
      const auto v =
          prepare({g.frequency, 0.0f, 301.0f, code, g.permittivity, g.conductivity});
      EXPECT_NEAR(v.ground_impedance.re, vertical.real(), 2e-6 * std::abs(vertical));
      EXPECT_NEAR(v.ground_impedance.im, vertical.imag(), 2e-6 * std::abs(vertical));
      // Polarization changes nothing else.
      EXPECT_EQ(v.wave_number, h.wave_number);
      EXPECT_EQ(v.surface_refractivity, h.surface_refractivity);
      EXPECT_EQ(v.effective_curvature, h.effective_curvature);
    }
  }
}

TEST(QVTPS, NonConductingGroundHasARealImpedance) {
  const auto path = prepare({100.0f, 0.0f, 301.0f, 0, 15.0f, 0.0f});
  // Zero conductivity leaves zq = 15, so the root is that of 14, about 3.742.
  EXPECT_FLOAT_EQ(path.ground_impedance.re, std::sqrt(14.0f));
  EXPECT_EQ(path.ground_impedance.im, 0.0f);
  const auto vertical = prepare({100.0f, 0.0f, 301.0f, 1, 15.0f, 0.0f});
  EXPECT_NEAR(vertical.ground_impedance.re, std::sqrt(14.0) / 15.0, 1e-7);
  EXPECT_EQ(vertical.ground_impedance.im, 0.0f);
  // Below a permittivity of 1 the principal root is imaginary, never a negative real.
  const auto thin = prepare({100.0f, 0.0f, 301.0f, 0, 0.75f, 0.0f});
  EXPECT_EQ(thin.ground_impedance.re, 0.0f);
  // 0.75 - 1 = -0.25, whose principal root is 0.5i.
  EXPECT_FLOAT_EQ(thin.ground_impedance.im, 0.5f);
}

}  // namespace

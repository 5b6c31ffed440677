#include <cmath>

#include <gtest/gtest.h>

#include "vt/model.hpp"

namespace {

struct DeviateCase {
  float q;
  float expected;
  float tolerance;
};

TEST(QERFI, ListedValuesAndSignConvention) {
  const DeviateCase cases[] = {
      {0.5f, 0.0f, 1e-6f},       {0.9f, -1.28155f, 5e-4f}, {0.1f, 1.28155f, 5e-4f},
      {0.99f, -2.32635f, 5e-4f}, {0.01f, 2.32635f, 5e-4f}, {0.000001f, 4.7506f, 1e-3f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(vt::QERFI(c.q), c.expected, c.tolerance) << "q = " << c.q;
  }
  // A probability above one half gives a negative deviate: a larger loss.
  EXPECT_LT(vt::QERFI(0.5001f), 0.0f);
  EXPECT_GT(vt::QERFI(0.4999f), 0.0f);
}

TEST(QERFI, FloorBoundsTheDeviateForImpossibleProbabilities) {
  const float top = vt::QERFI(0.0f);
  EXPECT_NEAR(top, 4.7533f, 1e-3f);
  EXPECT_EQ(vt::QERFI(-3.0f), top);
  EXPECT_EQ(vt::QERFI(1.0f), -top);
  EXPECT_EQ(vt::QERFI(7.0f), -top);
  EXPECT_LT(std::fabs(top), 4.76f);
}

TEST(QERFI, ModelCoefficientDiffersFromThePrintedTable) {
  // c0 = 2.515516698 is not the textbook 2.515517: in single precision the two are
  // different constants, and the deviate of 0.9 shows it in its last bits.
  const float t = std::sqrt(-2.0f * std::log(0.1f));
  const float with_textbook =
      t - (2.515517f + t * (0.802853f + t * 0.010328f)) /
              (1.0f + t * (1.432788f + t * (0.189269f + t * 0.001308f)));
  EXPECT_NE(vt::QERFI(0.1f), with_textbook);
}

TEST(QERF, ListedValuesAndTails) {
  EXPECT_NEAR(vt::QERF(0.0f), 0.5f, 1e-7f);
  EXPECT_NEAR(vt::QERF(1.0f), 0.158655f, 1e-5f);
  EXPECT_NEAR(vt::QERF(-1.0f), 0.841345f, 1e-5f);
  EXPECT_EQ(vt::QERF(10.0f), 0.0f);
  EXPECT_EQ(vt::QERF(-10.0f), 1.0f);
  EXPECT_EQ(vt::QERF(-50.0f), 1.0f);
  EXPECT_GT(vt::QERF(9.99f), 0.0f);
  EXPECT_LT(vt::QERF(9.99f), 1e-20f);
}

TEST(QERF, InvertsQERFI) {
  for (float q : {0.02f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.98f}) {
    EXPECT_NEAR(vt::QERF(vt::QERFI(q)), q, 2e-4f) << "q = " << q;
  }
}

}  // namespace

// Powers, quantities and the threshold's sense, against worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;

namespace {

// Checks the arithmetic that turns a transmitter power and a loss into a mapped value, and the
// rule that decides coverage. A power text is parsed with its reference, brought to EIRP in dBW,
// and from there combined with a loss into a field strength or a received power. The tests share
// no state, and the expected numbers are worked by hand.
struct PowerCase {
  const char* text;
  cv::PowerReference reference;
  double tx_gain_dbi;
  double eirp_dbw;  // worked by hand
};

// Makes a failing case show its power text instead of the raw bytes of the struct.
void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.text; }

class PowerTest : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerTest, GivesTheEirpInDbw) {
  const PowerCase& c = GetParam();
  const cv::Power power = cv::parse_power(c.text, c.reference);
  EXPECT_NEAR(cv::eirp_dbw(power, c.tx_gain_dbi), c.eirp_dbw, 1e-9) << c.text;
}

// Watts go through 10 log10: 0.5 kW is 500 W, or 26.99 dBW. A dBm value is 30 above the same power
// in dBW, so 20 dBm ERP is -10 dBW, and adding 2.15 gives -7.85. The conducted 10 W is 10 dBW, and
// its gain of 6 or -3 dBi makes 16 or 7.
INSTANTIATE_TEST_SUITE_P(
    Units, PowerTest,
    testing::Values(PowerCase{"100W", cv::PowerReference::eirp, 0, 20.0},
                    PowerCase{"1 kW", cv::PowerReference::eirp, 0, 30.0},
                    PowerCase{"0.5kw", cv::PowerReference::eirp, 0, 30.0 - 10 * std::log10(2.0)},
                    PowerCase{"50dBW", cv::PowerReference::eirp, 0, 50.0},
                    PowerCase{"80 dBm", cv::PowerReference::eirp, 0, 50.0},
                    PowerCase{"-10dBW", cv::PowerReference::eirp, 0, -10.0},
                    // ERP is relative to a half-wave dipole, 2.15 dB above isotropic.
                    PowerCase{"1kW", cv::PowerReference::erp, 0, 32.15},
                    PowerCase{"20dBm", cv::PowerReference::erp, 0, -7.85},
                    // A conducted power radiates with the antenna's gain.
                    PowerCase{"10W", cv::PowerReference::conducted, 6.0, 16.0},
                    PowerCase{"10W", cv::PowerReference::conducted, -3.0, 7.0}));

class BadPowerTest : public testing::TestWithParam<std::string> {};

TEST_P(BadPowerTest, IsOneClearError) {
  try {
    cv::parse_power(GetParam(), cv::PowerReference::eirp);
    // Reached only when parse_power returns normally. FAIL records the failure and leaves the test
    // body, so the handler below sees only the parser's own error.
    FAIL() << '"' << GetParam() << "\" was accepted";
  } catch (const cv::CoverageError& e) {
    EXPECT_NE(std::string(e.what()).find("power"), std::string::npos) << e.what();
  }
}

// Zero and negative watts have no logarithm, though a negative dBW value is valid. The last two
// matter because common number parsers accept "nan" and "inf".
INSTANTIATE_TEST_SUITE_P(Rejected, BadPowerTest,
                         testing::Values("0W", "-1kW", "10", "10 dBx", "kW", "", "nan W", "inf dBW"));

TEST(FieldStrength, IsEirpMinusLossPlusTheFrequencyTerm) {
  // 30 dBW - 120 dB + 20 log10(100) + 107.2 = 57.2 dBuV/m
  EXPECT_NEAR(cv::field_strength_dbuv_per_m(30.0, 120.0, 100.0), 57.2, 1e-9);
  // At 1 MHz the frequency term vanishes.
  EXPECT_NEAR(cv::field_strength_dbuv_per_m(0.0, 107.2, 1.0), 0.0, 1e-9);
}

TEST(ReceivedPower, IsTransmitterPowerPlusGainsMinusLoss) {
  // Pt 30 dBm, Gt 10 dBi, Gr 2 dBi, Lb 100 dB: 30 + 10 + 2 - 100 = -58 dBm.
  const cv::Power pt = cv::parse_power("30dBm", cv::PowerReference::conducted);
  // In steps, 30 dBm is 0 dBW, the EIRP is 10 dBW, the receiver gets 10 + 2 - 100 = -88 dBW, and
  // the change to dBm adds 30.
  EXPECT_NEAR(cv::received_power_dbm(cv::eirp_dbw(pt, 10.0), 2.0, 100.0), -58.0, 1e-9);
}

TEST(Quantity, NamesParseBothWaysAndUnknownNamesDoNot) {
  // The round trip ties the two functions together: a renamed quantity must still parse.
  for (const cv::Quantity q :
       {cv::Quantity::basic_loss, cv::Quantity::field_strength, cv::Quantity::received_power})
    EXPECT_EQ(cv::parse_quantity(cv::quantity_name(q)), q);
  EXPECT_EQ(cv::parse_quantity("Lb"), cv::Quantity::basic_loss);
  EXPECT_EQ(cv::parse_quantity("E"), cv::Quantity::field_strength);
  EXPECT_EQ(cv::parse_quantity("PR"), cv::Quantity::received_power);
  for (const char* unknown : {"", "dbu", "losses", "field strength"})
    EXPECT_FALSE(cv::parse_quantity(unknown).has_value()) << unknown;
}

TEST(Threshold, CoversLowLossAndHighSignal) {
  // A value equal to the threshold counts as covered for loss and for field strength. Loss is
  // covered at or below the threshold, the two signal quantities at or above it, so -80 dBm passes
  // a -90 dBm threshold.
  EXPECT_TRUE(cv::is_covered(cv::Quantity::basic_loss, 140.0, 140.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::basic_loss, 140.5, 140.0));
  EXPECT_TRUE(cv::is_covered(cv::Quantity::field_strength, 60.0, 60.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::field_strength, 59.9, 60.0));
  EXPECT_TRUE(cv::is_covered(cv::Quantity::received_power, -80.0, -90.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::received_power, -95.0, -90.0));
}

}  // namespace

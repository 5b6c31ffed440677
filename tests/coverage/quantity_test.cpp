// Powers, quantities and the threshold's sense, against worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "vtprop/coverage.hpp"

namespace cv = vtprop::coverage;

namespace {

// One power as a user types it, what it refers to, the transmitting antenna's gain, and the EIRP
// expected from them.
struct PowerCase {
  const char* text;
  cv::PowerReference reference;
  double tx_gain_dbi;
  double eirp_dbw;  // worked by hand
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.text; }

class PowerTest : public testing::TestWithParam<PowerCase> {};

// The text passes through parse_power and link_budget_of before the EIRP is taken, so a wrong
// unit, reference or gain anywhere on that path shows up here.
TEST_P(PowerTest, GivesTheEirpInDbw) {
  const PowerCase& c = GetParam();
  cv::Request r;
  r.quantity = cv::Quantity::received_power;
  r.power = cv::parse_power(c.text, c.reference);
  r.tx_gain_dbi = c.tx_gain_dbi;
  EXPECT_NEAR(vtprop::main_beam_eirp_dbw(cv::link_budget_of(r)), c.eirp_dbw, 1e-9) << c.text;
}

// Watts become 10 * log10(W) dBW and dBm is 30 below in dBW. So 20 dBm ERP is -10 + 2.15 = -7.85,
// and 10 W conducted into 6 dBi is 10 + 6 = 16. Spacing and the case of the unit do not matter.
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
    // Without this line an accepted text would pass the test silently, since the checks are in the
    // handler.
    FAIL() << '"' << GetParam() << "\" was accepted";
  } catch (const cv::CoverageError& e) {
    EXPECT_NE(std::string(e.what()).find("power"), std::string::npos) << e.what();
  }
}

// Zero and negative watts have no logarithm, whereas -10dBW above is valid. The others lack a
// number or a known unit, or are not finite.
INSTANTIATE_TEST_SUITE_P(Rejected, BadPowerTest,
                         testing::Values("0W", "-1kW", "10", "10 dBx", "kW", "", "nan W", "inf dBW"));

TEST(LinkBudgetOf, TakesThePatternTheReceiversAndTheSensitivity) {
  cv::Request r;
  r.quantity = cv::Quantity::margin;
  r.power = cv::parse_power("30dBm", cv::PowerReference::conducted);
  r.rx_gain_dbi = 2.0;
  r.tx_antenna = vtprop::antenna::Pattern::parse("sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7");
  r.tx_pointing = {120.0, 2.0};
  r.rx_sensitivity_dbm = -95.0;
  const vtprop::LinkBudget b = cv::link_budget_of(r);
  EXPECT_EQ(b.tx.pattern.gain_dbi(), 15.0);
  EXPECT_EQ(b.tx.pointing.azimuth_deg, 120.0);
  EXPECT_EQ(b.rx.pattern.gain_dbi(), 2.0);
  EXPECT_EQ(b.power_reference, vtprop::PowerReference::tx);
  EXPECT_NEAR(vtprop::main_beam_eirp_dbw(b), 0.0 + 15.0, 1e-9);  // 30 dBm into 15 dBi
  EXPECT_EQ(b.rx_sensitivity_dbm, -95.0f);
  EXPECT_FALSE(b.availability);
  // A gain with a pattern, a margin without a sensitivity: refused.
  r.tx_gain_dbi = 3.0;
  // The pattern already carries its 15 dBi, so a separate gain would leave two answers for one
  // antenna.
  EXPECT_THROW(cv::link_budget_of(r), cv::CoverageError);
  // The gain is put back to zero first, so the second refusal can come only from the missing
  // sensitivity.
  r.tx_gain_dbi = 0.0;
  r.rx_sensitivity_dbm.reset();
  EXPECT_THROW(cv::link_budget_of(r), cv::CoverageError);
}

TEST(Quantity, NamesParseBothWaysAndUnknownNamesDoNot) {
  // Each name written by quantity_name must parse back to the same quantity; the short forms below
  // are accepted as well.
  for (const cv::Quantity q :
       {cv::Quantity::basic_loss, cv::Quantity::field_strength, cv::Quantity::received_power,
        cv::Quantity::margin})
    EXPECT_EQ(cv::parse_quantity(cv::quantity_name(q)), q);
  EXPECT_EQ(cv::parse_quantity("Lb"), cv::Quantity::basic_loss);
  EXPECT_EQ(cv::parse_quantity("E"), cv::Quantity::field_strength);
  EXPECT_EQ(cv::parse_quantity("PR"), cv::Quantity::received_power);
  // An unknown name gives an empty optional, not an exception, so callers must test the result.
  for (const char* unknown : {"", "dbu", "losses", "field strength"})
    EXPECT_FALSE(cv::parse_quantity(unknown).has_value()) << unknown;
}

// Loss is covered at or below the threshold, signal quantities at or above it; equality counts as
// covered both ways.
TEST(Threshold, CoversLowLossAndHighSignal) {
  EXPECT_TRUE(cv::is_covered(cv::Quantity::basic_loss, 140.0, 140.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::basic_loss, 140.5, 140.0));
  EXPECT_TRUE(cv::is_covered(cv::Quantity::field_strength, 60.0, 60.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::field_strength, 59.9, 60.0));
  // Negative levels compare by value, not magnitude: -80 is stronger than -90.
  EXPECT_TRUE(cv::is_covered(cv::Quantity::received_power, -80.0, -90.0));
  EXPECT_FALSE(cv::is_covered(cv::Quantity::received_power, -95.0, -90.0));
}

}  // namespace

// The link budget through the library: the antennas read toward the other end over the
// prediction's effective earth, the power and receiver sums on the loss table, the time
// availability against predictions at the time it reports, the Fresnel clearance, and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace {

using vtprop::AvailabilityLimit;
using vtprop::LinkBudget;
using vtprop::Levels;
using vtprop::PowerReference;

const char* const kSector =
    "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,electrical_tilt_deg=2,"
    "front_to_back_db=25,side_lobe_level_db=20";

// From 2400 m down to 1200 m over 20 km with a ridge at a third of the way, masts 30 m
// and 10 m: the receiver below the transmitter's horizon, as on the worked sector example.
struct DownhillLink : ::testing::Test {
  vtprop::Profile profile;
  vtprop::Terminals terminals{30.0f, 10.0f};
  vtprop::SystemParameters system;
  vtprop::Variability variability{vtprop::StatisticsMode::accidental, true, false};
  Levels time = Levels::percent({10.0f, 50.0f, 90.0f});
  Levels location = Levels::percent({50.0f});
  Levels confidence = Levels::percent({50.0f, 90.0f});

  DownhillLink() {
    for (int k = 0; k <= 100; ++k) {
      profile.elevation_m.push_back(2400.0f - 12.0f * static_cast<float>(k) +
                                    (k == 33 ? 150.0f : 0.0f));
    }
    profile.spacing_m = 200.0f;
    system.frequency_mhz = 900.0f;
  }

  LinkBudget sector_budget() const {
    LinkBudget b;
    b.tx.pattern = vtprop::antenna::Pattern::parse(kSector);
    b.tx.pointing = {90.0, 3.0};
    b.tx.azimuth_to_other_deg = 110.0;
    b.rx.pattern = vtprop::antenna::Pattern::omni(2.0);
    b.rx.azimuth_to_other_deg = 290.0;
    b.power_dbw = 10.0;
    b.tx_line_loss_db = 1.5f;
    b.rx_line_loss_db = 2.0f;
    return b;
  }

  vtprop::LinkResult predict(const LinkBudget& b) const {
    return vtprop::predict_link(profile, terminals, system, variability, time, location,
                                confidence, b);
  }
};

TEST_F(DownhillLink, AntennasAreReadTowardTheOtherEndOverThePredictionsEarth) {
  LinkBudget b = sector_budget();
  b.power_dbw.reset();
  const vtprop::LinkResult r = predict(b);
  ASSERT_TRUE(r.budget);
  const double d = 20000.0;
  const double a_e = 1000.0 * static_cast<double>(r.effective_earth_radius_km);
  EXPECT_NEAR(a_e, 6370e3 * static_cast<double>(r.earth_radius_factor), 1e3);
  const double el = vtprop::antenna::elevation_deg(d, (1200.0 + 10.0) - (2400.0 + 30.0), a_e);
  EXPECT_NEAR(r.budget->tx_elevation_to_rx_deg, el, 1e-5);
  EXPECT_NEAR(r.budget->rx_elevation_to_tx_deg,
              vtprop::antenna::elevation_deg(d, 1220.0, a_e), 1e-5);
  EXPECT_EQ(r.budget->tx_azimuth_to_rx_deg, 110.0f);
  EXPECT_EQ(r.budget->rx_azimuth_to_tx_deg, 290.0f);
  const auto sector = vtprop::antenna::Pattern::parse(kSector);
  EXPECT_NEAR(r.budget->tx_gain_toward_rx_dbi, sector.gain_toward({110.0, el}, {90.0, 3.0}), 1e-5);
  // The worked example's geometry gives 13.4785 dBi; this earth differs a little.
  EXPECT_NEAR(r.budget->tx_gain_toward_rx_dbi, 13.4785, 0.01);
  EXPECT_EQ(r.budget->rx_gain_toward_tx_dbi, 2.0f);
  // No power: directions and gains only.
  EXPECT_TRUE(r.budget->rx_power_dbm.empty());
  EXPECT_TRUE(r.budget->margin_db.empty());
  EXPECT_FALSE(r.budget->fresnel);
  // The loss is the prediction's without a budget.
  const auto plain = vtprop::predict_link(profile, terminals, system, variability, time, location, confidence);
  EXPECT_EQ(plain.loss.loss_db, r.loss.loss_db);
  EXPECT_FALSE(plain.budget);
}

TEST_F(DownhillLink, PowerReferencesReceivedPowerFieldAndMargin) {
  LinkBudget b = sector_budget();
  b.rx_sensitivity_dbm = -100.0f;
  const double tx_attenuation = 15.0 - static_cast<double>(predict(b).budget->tx_gain_toward_rx_dbi);
  const struct {
    PowerReference reference;
    double eirp_dbw;  // in the main beam, for 10 dBW
  } cases[] = {
      {PowerReference::eirp, 10.0},
      {PowerReference::erp, 12.15},
      {PowerReference::tx, 10.0 - 1.5 + 15.0},
  };
  for (const auto& c : cases) {
    b.power_reference = c.reference;
    const vtprop::LinkResult r = predict(b);
    const auto& budget = *r.budget;
    EXPECT_NEAR(budget.eirp_toward_rx_dbw, c.eirp_dbw - tx_attenuation, 1e-4);
    ASSERT_EQ(budget.rx_power_dbm.size(), r.loss.loss_db.size());
    for (std::size_t k = 0; k < r.loss.loss_db.size(); ++k) {
      const double lb = static_cast<double>(r.loss.loss_db[k]);
      const double pr = c.eirp_dbw - tx_attenuation + 30.0 - lb + 2.0 - 2.0;
      EXPECT_NEAR(budget.rx_power_dbm[k], pr, 1e-3);
      EXPECT_NEAR(budget.field_dbuv_m[k],
                  c.eirp_dbw - tx_attenuation - lb + 20.0 * std::log10(900.0) + 107.2, 1e-3);
      EXPECT_NEAR(budget.margin_db[k], pr + 100.0, 1e-3);
    }
  }
}

TEST_F(DownhillLink, AvailabilityIsTheTimeTheMarginIsZero) {
  LinkBudget b = sector_budget();
  // Mobile service: time and locations together span tens of dB.
  variability = {vtprop::StatisticsMode::mobile, false, false};
  location = Levels::percent({50.0f, 90.0f});
  // Two sensitivities: one the link meets at about the median, one beyond every time.
  b.rx_sensitivity_dbm = predict(b).budget->rx_power_dbm[(1 * 2 + 0) * 2 + 0];  // 50 % time, first levels
  const vtprop::LinkResult r = predict(b);
  ASSERT_EQ(r.budget->availability_percent.size(), 4u);
  for (std::size_t l = 0; l < 2; ++l) {
    for (std::size_t c = 0; c < 2; ++c) {
      const float percent = r.budget->availability_percent[l * 2 + c];
      ASSERT_EQ(r.budget->availability_limit[l * 2 + c], AvailabilityLimit::within);
      ASSERT_TRUE(percent > 0.01f && percent < 99.99f) << percent;
      // A prediction at the time found has a zero margin there, to 0.01 dB.
      time = Levels::percent({percent});
      const vtprop::LinkResult at = predict(b);
      EXPECT_NEAR(at.budget->margin_db[l * 2 + c], 0.0, 0.011) << l << " " << c;
    }
  }
  EXPECT_NEAR(r.budget->availability_percent[0], 50.0, 0.05);
  // The margin falls with the time: a higher confidence means less time available.
  EXPECT_LT(r.budget->availability_percent[1], r.budget->availability_percent[0]);

  b.rx_sensitivity_dbm = -300.0f;
  EXPECT_EQ(predict(b).budget->availability_limit[0], AvailabilityLimit::above);
  EXPECT_TRUE(std::isnan(predict(b).budget->availability_percent[0]));
  b.rx_sensitivity_dbm = 100.0f;
  EXPECT_EQ(predict(b).budget->availability_limit[0], AvailabilityLimit::below);
  b.availability = false;
  const vtprop::LinkResult without = predict(b);
  EXPECT_TRUE(without.budget->availability_percent.empty());
  EXPECT_EQ(without.budget->margin_db.size(), without.loss.loss_db.size());
}

TEST_F(DownhillLink, RefusesWhatNoBudgetCanUse) {
  const auto refused = [&](LinkBudget b, const char* argument) {
    try {
      predict(b);
      ADD_FAILURE() << "accepted, expected " << argument;
    } catch (const vtprop::Error& e) {
      EXPECT_EQ(e.argument(), argument) << e.what();
    }
  };
  LinkBudget b = sector_budget();
  b.rx_sensitivity_dbm = -90.0f;
  LinkBudget no_power = b;
  no_power.power_dbw.reset();
  refused(no_power, "rx_sensitivity_dbm");
  LinkBudget nan_loss = b;
  nan_loss.rx_line_loss_db = NAN;
  refused(nan_loss, "rx_line_loss_db");
  LinkBudget nan_azimuth = b;
  nan_azimuth.tx.pointing.azimuth_deg = INFINITY;
  refused(nan_azimuth, "tx_azimuth_deg");
  variability.mode = vtprop::StatisticsMode::single_message;
  refused(b, "availability");
  b.availability = false;
  EXPECT_EQ(predict(b).budget->margin_db.size(), 6u);
}

TEST(Power, UnitsAndRefusals) {
  EXPECT_DOUBLE_EQ(vtprop::power_dbw("10 W"), 10.0);
  EXPECT_DOUBLE_EQ(vtprop::power_dbw("1kW"), 30.0);
  EXPECT_DOUBLE_EQ(vtprop::power_dbw(" 40 dBm "), 10.0);
  EXPECT_DOUBLE_EQ(vtprop::power_dbw("-3 DBW"), -3.0);
  for (const char* bad : {"10", "0 W", "-1 kW", "W", "ten W", "10 mW", "nan dBW", ""}) {
    EXPECT_THROW(vtprop::power_dbw(bad), vtprop::Error) << bad;
  }
  EXPECT_EQ(vtprop::parse_power_reference("ERP"), PowerReference::erp);
  EXPECT_FALSE(vtprop::parse_power_reference("conducted"));
}

TEST(Fresnel, SmallestRatioAndWhereTheNearestToTheTransmitterIs) {
  // Three points: the middle one 50 m high between two masts of 10 m at sea level.
  const double a_e = 8.5e6;
  const auto hill = vtprop::fresnel_clearance({{0.0f, 50.0f, 0.0f}, 1000.0f}, {10.0f, 10.0f}, 300.0f, a_e);
  const double lambda = 299.792458 / 300.0;
  EXPECT_NEAR(hill.ratio, (10.0 - 50.0 - 1e6 / (2.0 * a_e)) / std::sqrt(lambda * 1e6 / 2000.0), 1e-5);
  EXPECT_EQ(hill.worst_km, 1.0f);
  // Two equal bumps symmetric about the middle: the one nearer the transmitter.
  const auto bumps = vtprop::fresnel_clearance({{0.0f, 20.0f, 0.0f, 20.0f, 0.0f}, 1000.0f},
                                               {30.0f, 30.0f}, 300.0f, a_e);
  EXPECT_EQ(bumps.worst_km, 1.0f);
  // Clear of the terrain: the ratio is positive, smallest in the middle of flat ground.
  const auto flat = vtprop::fresnel_clearance({{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1000.0f},
                                              {30.0f, 30.0f}, 300.0f, a_e);
  EXPECT_GT(flat.ratio, 0.0f);
  EXPECT_EQ(flat.worst_km, 2.0f);
  EXPECT_TRUE(std::isnan(vtprop::fresnel_clearance({{0.0f, 0.0f}, 1000.0f}, {30.0f, 30.0f}, 300.0f, a_e).ratio));
}

TEST_F(DownhillLink, FresnelClearanceOfThePrediction) {
  LinkBudget b;
  b.fresnel = true;
  const vtprop::LinkResult r = predict(b);
  ASSERT_TRUE(r.budget && r.budget->fresnel);
  const auto expected = vtprop::fresnel_clearance(
      profile, terminals, 900.0f, 1000.0 * static_cast<double>(r.effective_earth_radius_km));
  EXPECT_NEAR(r.budget->fresnel->ratio, expected.ratio, 1e-3);
  EXPECT_EQ(r.budget->fresnel->worst_km, 6.6f);  // the ridge
  EXPECT_LT(r.budget->fresnel->ratio, 0.0f);
}

}  // namespace

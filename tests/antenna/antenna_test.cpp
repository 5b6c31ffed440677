// Antenna patterns: the worked sector case, file cuts and their interpolation, the
// descriptions, and one error naming the source (and line) for every bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vtprop/antenna.hpp"

namespace {

using vtprop::antenna::Cut;
using vtprop::antenna::Direction;
using vtprop::antenna::Pattern;
using vtprop::antenna::PatternError;
using vtprop::antenna::Pointing;

const std::string kPanel = std::string(ANTENNA_DATA) + "/panel.txt";

// The sector of the planning guide's example: 15 dBi, 65 and 7 degree beamwidths, 2
// degrees of electrical tilt, F 25, S 20, boresight 90 with 3 degrees of mechanical tilt,
// the receiver at azimuth 110, 20 km away, ground 2400 m to 1200 m, masts 30 and 10 m.
TEST(Sector, WorkedLinkDirectionAndGain) {
  // The string form names its parameters, so their order is free here, unlike the positional list
  // that Pattern::sector takes.
  const Pattern p = Pattern::parse(
      "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,electrical_tilt_deg=2,"
      "front_to_back_db=25,side_lobe_level_db=20");
  // The second argument is the height difference between the mast tops, 1210 - 2430 = -1220 m, and
  // the third is an Earth radius enlarged by 4/3 to 8493 km. The expected angle includes the drop
  // d^2 / 2R = 23.55 m: atan((-1220 - 23.55) / 20000) = -3.5579 degrees. Without the curvature it
  // would be -3.4907.
  const double el = vtprop::antenna::elevation_deg(20000.0, (1200.0 + 10.0) - (2400.0 + 30.0),
                                                   4.0 / 3.0 * 6370e3);
  EXPECT_NEAR(el, -3.5579, 5e-5);
  const auto r = p.toward(Direction{110.0, el}, Pointing{90.0, 3.0});
  // Angles in the frame of the tilted antenna. The direction is 20 degrees off boresight in
  // azimuth; turning it by the 3 degrees of mechanical tilt changes both angles together, so the
  // elevation is not simply -3.5579 + 3 and the horizontal angle is a little under 20.
  EXPECT_NEAR(r.elevation_deg, -0.7384, 5e-5);
  EXPECT_NEAR(r.horizontal_deg, 19.9615, 5e-5);
  // 12 (19.9615 / 65)^2 = 1.1317, well below the cap of 25.
  EXPECT_NEAR(r.horizontal_db, 1.1317, 5e-5);
  // The electrical tilt shifts the vertical cut rather than the frame: 12 ((-0.7384 + 2) / 7)^2 =
  // 0.3898. The gain below is then 15 - 1.1317 - 0.3898 = 13.4785.
  EXPECT_NEAR(r.vertical_db, 0.3898, 5e-5);
  EXPECT_NEAR(r.gain_dbi, 13.4785, 5e-5);
  EXPECT_DOUBLE_EQ(p.gain_toward(Direction{110.0, el}, Pointing{90.0, 3.0}), r.gain_dbi);
}

TEST(Sector, CutsAreCappedAndCombinedUnderTheFrontToBackRatio) {
  // In order: gain 10 dBi, beamwidths 60 and 10 degrees, front-to-back 25 dB, side lobe level 20
  // dB and no electrical tilt. One full beamwidth off the axis therefore costs 12 (60 / 60)^2 = 12
  // dB.
  const Pattern p = Pattern::sector({10.0, 60.0, 10.0, 25.0, 20.0, 0.0});
  EXPECT_DOUBLE_EQ(p.horizontal_db(60.0), 12.0);
  EXPECT_DOUBLE_EQ(p.horizontal_db(-60.0), 12.0);
  EXPECT_DOUBLE_EQ(p.horizontal_db(300.0), 12.0);  // 300 is -60 from boresight
  // Uncapped this would be 12 (180 / 60)^2 = 108 dB. The horizontal cut stops at the front-to-back
  // ratio, the vertical one at the side lobe level.
  EXPECT_DOUBLE_EQ(p.horizontal_db(180.0), 25.0);
  EXPECT_DOUBLE_EQ(p.vertical_db(10.0), 12.0);
  EXPECT_DOUBLE_EQ(p.vertical_db(90.0), 20.0);
  // Behind and below: 25 + 20 capped at 25.
  const auto r = p.toward(Direction{180.0, -60.0}, Pointing{0.0, 0.0});
  EXPECT_DOUBLE_EQ(r.attenuation_db, 25.0);
  EXPECT_DOUBLE_EQ(r.gain_dbi, -15.0);
}

TEST(Omni, IsTheDefaultAndHasItsGainEverywhere) {
  // Azimuth, elevation and tilt are all non-zero, so any dependence on direction or pointing would
  // show; the comparison is exact because an omni's gain needs no arithmetic.
  EXPECT_EQ(Pattern().gain_toward(Direction{123.0, -40.0}, Pointing{10.0, 5.0}), 0.0);
  const Pattern p = Pattern::parse("omni:gain_dbi=2.5");
  EXPECT_EQ(p.kind(), Pattern::Kind::omni);
  EXPECT_EQ(p.gain_toward(Direction{300.0, 20.0}, Pointing{0.0, 0.0}), 2.5);
  EXPECT_EQ(Pattern::parse("omni").gain_dbi(), 0.0);
}

TEST(Cut, InterpolatesLinearlyWithWrapAround) {
  // Angles first, then the attenuation at each. The segment from 350 back to 10 is 20 degrees long
  // and crosses 0, so angle 5 lies 15 degrees along it: 6 - 4 * 15 / 20 = 3. Angles outside 0 to
  // 360 are reduced first: -5 is read as 355 and 730 as 10.
  const Cut cut{{10.0, 90.0, 350.0}, {2.0, 10.0, 6.0}};
  const struct {
    double angle, expected;
  } cases[] = {
      {10.0, 2.0},  {50.0, 6.0},   {90.0, 10.0}, {220.0, 8.0},
      {350.0, 6.0}, {0.0, 4.0},    {360.0, 4.0}, {355.0, 5.0},  // across 360
      {5.0, 3.0},   {-5.0, 5.0},   {730.0, 2.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(cut.at(c.angle), c.expected, 1e-12) << c.angle;
  // With a single point there is no segment to interpolate on, and its value holds at every angle.
  EXPECT_EQ((Cut{{45.0}, {7.0}}.at(200.0)), 7.0);
}

TEST(File, ReadsKeywordsGainAndCuts) {
  // The second argument is the directory in which a relative file name is looked up.
  const Pattern p = Pattern::parse("panel.txt", ANTENNA_DATA);
  EXPECT_EQ(p.kind(), Pattern::Kind::file);
  EXPECT_EQ(p.name(), "Panel 1710-2170 65deg");
  // Gains are held in dBi, which is dBd + 2.15.
  EXPECT_NEAR(p.gain_dbi(), 18.0, 1e-12);  // 15.85 dBd
  EXPECT_EQ(p.keywords().at("MAKE"), "Example Antennas");
  EXPECT_EQ(p.keywords().at("TILT"), "ELECTRICAL");
  EXPECT_EQ(p.attenuation_cap_db(), 30.0);
  EXPECT_EQ(p.horizontal_db(45.0), 5.0);
  EXPECT_EQ(p.horizontal_db(-45.0), 5.0);
  // The vertical cut downward: 5 degrees down, 5 degrees up (355).
  EXPECT_EQ(p.vertical_db(5.0), 10.0);
  EXPECT_EQ(p.vertical_db(-5.0), 10.0);
  // Toward a point 5 degrees below the horizon at 45 degrees off boresight: 5 + 10.
  EXPECT_NEAR(p.toward(Direction{45.0, -5.0}, Pointing{}).attenuation_db, 15.0, 1e-9);
  // A tilt of 5 degrees down puts the point on the tilted boresight plane.
  EXPECT_NEAR(p.toward(Direction{0.0, -5.0}, Pointing{0.0, 5.0}).attenuation_db, 0.0, 1e-9);
  // Behind and above: capped at the file's largest attenuation.
  EXPECT_EQ(p.toward(Direction{180.0, 60.0}, Pointing{}).attenuation_db, 30.0);
}

TEST(File, GainUnits) {
  // Wraps one GAIN line in the smallest complete file, with a single point in each cut, so that
  // only the gain's parsing varies.
  const auto gain = [](const std::string& line) {
    return Pattern::from_file_text(line + "\nHORIZONTAL 1\n0 0\nVERTICAL 1\n0 0\n", "g").gain_dbi();
  };
  EXPECT_NEAR(gain("GAIN 10 dBi"), 10.0, 1e-12);
  EXPECT_NEAR(gain("GAIN 10 dBd"), 12.15, 1e-12);
  // A gain without a unit is taken as dBd, hence the added 2.15.
  EXPECT_NEAR(gain("GAIN 10"), 12.15, 1e-12);
  // Keywords are accepted in lower case, and the unit may follow the number without a space.
  EXPECT_NEAR(gain("gain 10dBi"), 10.0, 1e-12);
}

TEST(File, LineEndsOfEveryKind) {
  // The text also has an empty line between the sections and no line end after its last point;
  // both must be accepted. The value checked is halfway from 0 to 180 degrees, 9 / 2 = 4.5.
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    const std::string text = "GAIN 3 dBi" + end + "HORIZONTAL 2" + end + "0 0" + end + "180 9" +
                             end + end + "VERTICAL 1" + end + "0 0";
    EXPECT_EQ(Pattern::from_file_text(text, "f").horizontal_db(90.0), 4.5);
  }
  try {
    Pattern::from_file_text("GAIN 3\r\nHORIZONTAL 1\r\n0 0\r\nVERTICAL x\r\n", "f");
    FAIL();
  } catch (const PatternError& e) {
    EXPECT_STREQ(e.what(), "f: line 4: VERTICAL takes the number of its points, a whole number "
                           "from 1 to 1000000, not \"x\"");
  }
}

TEST(File, EveryFaultIsOneErrorNamingFileAndLine) {
  const std::string cuts = "HORIZONTAL 2\n0 0\n180 20\nVERTICAL 2\n0 0\n90 15\n";
  // A missing section or GAIN is known only at the end of the text, so it carries the number of
  // the last line, or 0 for an empty text. Other faults carry the line they stand on. Unprintable
  // bytes are quoted as one "?" each, which keeps the message readable.
  const struct {
    std::string text, error;
  } cases[] = {
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 0\n180 20\n", "p: line 4: the file has no VERTICAL section"},
      {"GAIN 10 dBi\nVERTICAL 1\n0 0\n", "p: line 3: the file has no HORIZONTAL section"},
      {cuts, "p: line 6: the file has no GAIN"},
      {"", "p: line 0: the file has no HORIZONTAL section"},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 0\n360 20\n", "p: line 4: the angle 360 is outside [0, 360)"},
      {"GAIN 10 dBi\nHORIZONTAL 2\n-1 0\n", "p: line 3: the angle -1 is outside [0, 360)"},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 x1\n", "p: line 3: not a number: \"x1\""},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 nan\n", "p: line 3: not a number: \"nan\""},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 0\n0 1\n",
       "p: line 4: the angle 0 does not follow the one before it in increasing order"},
      {"GAIN 10 dBi\nHORIZONTAL 3\n0 0\n10 1\n", "p: line 4: the file ends after 2 of the 3 points of HORIZONTAL"},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 0 0\n", "p: line 3: a point of HORIZONTAL is \"angle attenuation\", not \"0 0 0\""},
      {"GAIN 10 dBi\nHORIZONTAL 0\n", "p: line 2: HORIZONTAL takes the number of its points, a whole number from 1 to 1000000, not \"0\""},
      {"GAIN 10 dBi\nHORIZONTAL 1.5\n", "p: line 2: HORIZONTAL takes the number of its points, a whole number from 1 to 1000000, not \"1.5\""},
      {"GAIN 10 dBi\n" + cuts + "HORIZONTAL 1\n0 0\n", "p: line 8: a second HORIZONTAL section"},
      {"GAIN 10 dBi\nHORIZONTAL 2\n0 0\n90 1e308\n", "p: line 4: the attenuation 1e308 dB is outside -1000 to 1000"},
      {"GAIN 1e300\n", "p: line 1: a GAIN outside -1000 to 1000"},
      {"GAIN ten dBi\n", "p: line 1: not a number: \"ten\""},
      {"GAIN 10 dBx\n", "p: line 1: the unit of GAIN is dBi or dBd, not \"dBx\""},
      {"GAIN 10\nGAIN 11\n", "p: line 2: a second GAIN"},
      {"FREQUENCY high\n", "p: line 1: not a number: \"high\""},
      {"\x01\x02\xff junk\n", "p: line 1: a keyword (NAME, GAIN, HORIZONTAL, ...) expected, not \"???\""},
      {"GAIN 10\n0 0\n", "p: line 2: a keyword (NAME, GAIN, HORIZONTAL, ...) expected, not \"0\""},
  };
  for (const auto& c : cases) {
    try {
      Pattern::from_file_text(c.text, "p");
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const PatternError& e) {
      // Compares contents because c.error is a std::string; with two C strings it would compare
      // pointers.
      EXPECT_EQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(File, TenMegabytesOfJunkIsOneError) {
  std::string junk(10 << 20, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The arithmetic
  // wraps modulo 2^32, and the top byte is used because the low bits of such a generator repeat
  // after short periods.
  std::uint32_t x = 12345;
  for (char& c : junk) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  EXPECT_THROW(Pattern::from_file_text(junk, "junk"), PatternError);
  std::string letters(10 << 20, 'a');
  try {
    Pattern::from_file_text(letters, "letters");
    FAIL();
  } catch (const PatternError& e) {
    EXPECT_STREQ(e.what(), "letters: line 1: the file has no HORIZONTAL section");
  }
}

TEST(File, MissingFileNamesIt) {
  try {
    Pattern::parse("no-such-pattern.txt", ANTENNA_DATA);
    FAIL();
  } catch (const PatternError& e) {
    // rfind from position 0 tests for a prefix, leaving the rest of the message, after "cannot
    // read", free.
    EXPECT_EQ(std::string(e.what()).rfind(std::string(ANTENNA_DATA) + "/no-such-pattern.txt: cannot read", 0), 0u)
        << e.what();
  }
}

TEST(Descriptions, AreRefusedWithTheirReason) {
  // Each message starts with the whole description as given, then a colon and the reason; the
  // empty description has nothing to quote and gets a sentence of its own.
  const struct {
    const char* description;
    const char* error;
  } cases[] = {
      {"sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,front_to_back_db=15,side_lobe_level_db=20",
       "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,front_to_back_db=15,side_lobe_level_db=20: "
       "side_lobe_level_db must not be above front_to_back_db"},
      {"sector:gain_dbi=15,v_beamwidth_deg=7", "sector:gain_dbi=15,v_beamwidth_deg=7: h_beamwidth_deg is required"},
      {"sector:gain_dbi=15,h_beamwidth_deg=0,v_beamwidth_deg=7",
       "sector:gain_dbi=15,h_beamwidth_deg=0,v_beamwidth_deg=7: h_beamwidth_deg must be above 0 and at most 360"},
      {"sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,gain_dbi=3",
       "sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,gain_dbi=3: gain_dbi is given twice"},
      {"omni:gain=3", "omni:gain=3: unknown parameter gain; the parameters are gain_dbi"},
      {"omni:gain_dbi=x", "omni:gain_dbi=x: gain_dbi: not a number: \"x\""},
      {"omni:gain_dbi", "omni:gain_dbi: \"gain_dbi\" is not key=value"},
      {"", "an antenna is omni, sector:... or a pattern file; none given"},
  };
  for (const auto& c : cases) {
    try {
      Pattern::parse(c.description);
      ADD_FAILURE() << "accepted: " << c.description;
    } catch (const PatternError& e) {
      // Both sides are C strings, so their text has to be compared with STREQ.
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace

// vtprop antennas: radiation patterns (from pattern files or parametric descriptions) and
// the gain an antenna, pointed and tilted, has toward the other end of a link.
//
// A pattern is a gain (dBi, in the main beam) and two cuts of attenuation relative to it:
// the horizontal cut by the angle clockwise from boresight seen from above, the vertical
// cut by the angle downward from the horizon (0 the horizon, 90 straight down, 270
// straight up). The attenuation toward a direction is A = min(A_h + A_v, A_cap), A_cap
// the largest attenuation of either cut of a file (a sector's front-to-back ratio), and
// the gain toward it is gain - A.
//
// Angles are degrees, gains dBi, attenuations dB. Geometry is double precision.
// Nothing is global: a Pattern is an immutable value and may be shared by threads.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtprop/export.h"

namespace vtprop::antenna {

// A pattern that cannot be read or a description that cannot be used. `what()` is one
// line: for a file "FILE: line N: reason", for a description "DESCRIPTION: reason".
class VTPROP_API PatternError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One cut of a pattern: attenuations at angles in [0, 360), strictly increasing, read
// by linear interpolation in angle with wrap-around (from the last angle to the first
// plus 360).
struct Cut {
  std::vector<double> angle_deg;
  std::vector<double> attenuation_db;
  // At any angle (reduced modulo 360 first); 0 for a cut without points.
  VTPROP_API double at(double angle_deg) const;
};

// The parametric sector: A_h(phi) = min(12 (phi / B)^2, F) with phi in (-180, 180] from
// boresight, A_v(theta) = min(12 ((theta - T) / V)^2, S) with theta downward from the
// horizon in (-180, 180]; the combination capped at F.
struct Sector {
  double gain_dbi = 0.0;
  double h_beamwidth_deg = 65.0;     // B, the horizontal 3 dB beamwidth, in (0, 360]
  double v_beamwidth_deg = 10.0;     // V, the vertical 3 dB beamwidth, in (0, 180]
  double front_to_back_db = 25.0;    // F, >= 0
  double side_lobe_level_db = 20.0;  // S, >= 0 and not above F
  double electrical_tilt_deg = 0.0;  // T, positive down, in [-90, 90]
};

// Where an antenna's boresight points: azimuth clockwise from true north (for a link
// given as a profile without coordinates, relative to the direction of the other end: 0
// points at it) and mechanical tilt, positive down.
struct Pointing {
  double azimuth_deg = 0.0;
  double mech_tilt_deg = 0.0;
};

// The direction from an antenna to the other end: azimuth as the pointing's, elevation
// above the antenna's horizontal plane (negative below).
struct Direction {
  double azimuth_deg = 0.0;
  double elevation_deg = 0.0;
};

// A direction in the pattern's own angles, and the attenuation there.
struct Reading {
  double horizontal_deg = 0.0;   // phi', clockwise from boresight, in (-180, 180]
  double elevation_deg = 0.0;    // el', above the antenna's tilted horizontal plane
  double horizontal_db = 0.0;    // A_h
  double vertical_db = 0.0;      // A_v
  double attenuation_db = 0.0;   // min(A_h + A_v, A_cap)
  double gain_dbi = 0.0;         // the pattern's gain minus the attenuation
};

class VTPROP_API Pattern {
 public:
  enum class Kind { omni, sector, file };

  // Omnidirectional, 0 dBi.
  Pattern();
  static Pattern omni(double gain_dbi);
  // Throws PatternError for a beamwidth, ratio or tilt outside its range (named), or a
  // side-lobe level above the front-to-back ratio.
  static Pattern sector(const Sector& sector);
  // The text of a pattern file; `source` names it in errors. Keywords NAME, FREQUENCY,
  // GAIN (a number with dBi or dBd; no unit means dBd, dBd = dBi - 2.15), TILT and any
  // other keyword (kept, not used); HORIZONTAL n and VERTICAL n, each followed by n
  // lines "angle attenuation". Throws PatternError naming the source and the line.
  static Pattern from_file_text(std::string_view text, const std::string& source);
  // Reads the file (at most 64 MiB) and parses it as from_file_text.
  static Pattern from_file(const std::string& path);
  // "omni", "omni:gain_dbi=G", "sector:gain_dbi=G,h_beamwidth_deg=B,v_beamwidth_deg=V,
  // front_to_back_db=F,side_lobe_level_db=S,electrical_tilt_deg=T" (gain_dbi and the two
  // beamwidths required, the others 25, 20 and 0 by default), or else the path of a
  // pattern file, relative to `base_directory` unless absolute or that is empty.
  static Pattern parse(std::string_view description, const std::string& base_directory = {});

  Kind kind() const { return kind_; }
  double gain_dbi() const { return gain_dbi_; }
  // The file's NAME (or the description as given, "omni" for the default).
  const std::string& name() const { return name_; }
  // Keywords of a file other than the cuts, upper case, with their text as written.
  const std::map<std::string, std::string>& keywords() const { return keywords_; }
  // The file's cuts (empty for omni and sector patterns).
  const Cut& horizontal_cut() const { return horizontal_; }
  const Cut& vertical_cut() const { return vertical_; }
  const Sector& sector_parameters() const { return sector_; }

  // A_h at phi degrees clockwise from boresight, A_v at theta degrees downward from the
  // horizon (any finite angle; a file's cut is read at it modulo 360), and A_cap.
  double horizontal_db(double phi_deg) const;
  double vertical_db(double theta_deg) const;
  double attenuation_cap_db() const { return cap_db_; }

  // The pattern read toward `direction` with the antenna pointed as `pointing` says:
  // phi = azimuth - pointing azimuth, tau = mechanical tilt,
  //   el'  = asin(cos el cos phi sin tau + sin el cos tau),
  //   phi' = atan2(cos el sin phi, cos el cos phi cos tau - sin el sin tau),
  // the horizontal cut at phi', the vertical at -el'.
  Reading toward(const Direction& direction, const Pointing& pointing) const;
  double gain_toward(const Direction& direction, const Pointing& pointing) const {
    return toward(direction, pointing).gain_dbi;
  }

 private:
  Kind kind_ = Kind::omni;
  double gain_dbi_ = 0.0;
  double cap_db_ = 0.0;
  std::string name_ = "omni";
  std::map<std::string, std::string> keywords_;
  Cut horizontal_, vertical_;
  Sector sector_;
};

// The elevation, degrees, of the other end seen from an antenna over the effective
// earth: atan(dh / d - d / (2 a_e)), d the path length (m, > 0), dh the other antenna's
// height above sea level minus this one's (m), a_e the effective earth radius (m).
VTPROP_API double elevation_deg(double distance_m, double height_difference_m,
                                double effective_earth_radius_m);

}  // namespace vtprop::antenna

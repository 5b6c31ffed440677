/* vtprop: predictions of basic transmission loss over irregular terrain, the C interface.

   Plain structs in, plain structs out; a path and an area sweep are opaque handles made
   by a create function and released by its destroy function. Every function that can
   fail returns a vtprop_status; VTPROP_OK is 0. On failure nothing is written to the
   outputs and vtprop_last_error() gives a sentence naming the argument, e.g.
   "frequency_mhz: nan is not a positive finite number". No C++ exception crosses this
   interface.

   Units are in the names: MHz, metres (_m), kilometres (_km), dB (_db), milliradians
   (_mrad), N-units, siemens per metre.

   Threads: handles share nothing; any number of threads may predict at once, each with
   its own handles. One handle must not be used by two threads at the same time. The
   last-error text is kept per thread. */
#ifndef VTPROP_VTPROP_H
#define VTPROP_VTPROP_H

#include <stddef.h>

#include "vtprop/export.h"
#include "vtprop/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses and texts ---------------------------------------------------------- */

typedef enum vtprop_status {
  VTPROP_OK = 0,
  VTPROP_INVALID_ARGUMENT = 1, /* NaN, outside its domain, unknown code, null pointer */
  VTPROP_TOO_FEW_POINTS = 2,   /* a profile needs at least two elevations */
  VTPROP_OUT_OF_MEMORY = 3,
  VTPROP_INTERNAL_ERROR = 4
} vtprop_status;

/* A fixed English text for a status ("invalid argument", ...); never null. */
VTPROP_API const char* vtprop_status_message(vtprop_status status);

/* The sentence describing the last failure on the calling thread, naming the argument;
   "" when the last call on this thread succeeded. Valid until the next call on this
   thread. */
VTPROP_API const char* vtprop_last_error(void);

/* The toolkit's version, "MAJOR.MINOR.PATCH" (VTPROP_VERSION_STRING of the library as
   built, which may differ from the header a program was compiled with). */
VTPROP_API const char* vtprop_version(void);

/* ---- Codes ----------------------------------------------------------------------- */

/* The model's two builds: the standard one (the default) and the point-to-point
   program's, which differs at a few exact threshold values. */
enum { VTPROP_VARIANT_STANDARD = 0, VTPROP_VARIANT_LINKPRED = 1 };
enum { VTPROP_POLARIZATION_HORIZONTAL = 0, VTPROP_POLARIZATION_VERTICAL = 1 };
/* Radio climates 1 to 7 as the model numbers them. */
enum {
  VTPROP_CLIMATE_EQUATORIAL = 1,
  VTPROP_CLIMATE_CONTINENTAL_SUBTROPICAL = 2,
  VTPROP_CLIMATE_MARITIME_SUBTROPICAL = 3,
  VTPROP_CLIMATE_DESERT = 4,
  VTPROP_CLIMATE_CONTINENTAL_TEMPERATE = 5,
  VTPROP_CLIMATE_MARITIME_TEMPERATE_OVER_LAND = 6,
  VTPROP_CLIMATE_MARITIME_TEMPERATE_OVER_SEA = 7
};
enum {
  VTPROP_MODE_SINGLE_MESSAGE = 0, /* time and location deviates replaced by confidence */
  VTPROP_MODE_ACCIDENTAL = 1,     /* location deviate replaced by confidence */
  VTPROP_MODE_MOBILE = 2,         /* time and location deviates kept together */
  VTPROP_MODE_BROADCAST = 3       /* time, location and confidence all kept apart */
};
enum { VTPROP_SITING_RANDOM = 0, VTPROP_SITING_CAREFUL = 1, VTPROP_SITING_VERY_CAREFUL = 2 };
/* Warning levels of a result; 4 also when a loss is not finite. */
enum {
  VTPROP_WARNING_NONE = 0,
  VTPROP_WARNING_NEARLY_OUT_OF_RANGE = 1,
  VTPROP_WARNING_DEFAULTS_SUBSTITUTED = 2,
  VTPROP_WARNING_COMBINATION_OUT_OF_RANGE = 3,
  VTPROP_WARNING_OUT_OF_RANGE = 4
};
enum { VTPROP_PATH_LINE_OF_SIGHT = 0, VTPROP_PATH_SINGLE_HORIZON = 1, VTPROP_PATH_DOUBLE_HORIZON = 2 };
enum { VTPROP_DOMINANT_LINE_OF_SIGHT = 0, VTPROP_DOMINANT_DIFFRACTION = 1, VTPROP_DOMINANT_TROPOSCATTER = 2 };

/* One line of plain text for a warning level; "" for none and for an unknown level. */
VTPROP_API const char* vtprop_warning_text(int warning_level);

/* ---- Parameters ------------------------------------------------------------------ */

/* Frequency, ground and atmosphere. vtprop_system_defaults fills: 100 MHz, vertical,
   permittivity 15, conductivity 0.005 S/m, 301 N-units at sea level, continental
   temperate, standard variant. */
typedef struct vtprop_system {
  float frequency_mhz;           /* > 0; 20 to 20 000 for results without warning */
  int polarization;              /* VTPROP_POLARIZATION_* */
  float relative_permittivity;   /* of the ground, > 0 */
  float conductivity_s_per_m;    /* of the ground, >= 0 */
  float refractivity_n_units;    /* > 0; 250 to 400 for results without warning */
  int refractivity_at_surface;   /* 0: given at sea level, reduced with the mean elevation */
  int climate;                   /* VTPROP_CLIMATE_*, 1 to 7 */
  int variant;                   /* VTPROP_VARIANT_* */
} vtprop_system;
VTPROP_API void vtprop_system_defaults(vtprop_system* system);

typedef struct vtprop_variability {
  int mode;                      /* VTPROP_MODE_* */
  int location_variability_off;  /* nonzero: no location variability */
  int situation_variance_off;    /* nonzero: no basic situation variance */
} vtprop_variability;

/* A list of quantile levels: percentages strictly between 0 and 100 (converted exactly
   as the model's inverse normal of p / 100 in single precision) or standard normal
   deviates (finite). */
enum { VTPROP_LEVELS_PERCENT = 0, VTPROP_LEVELS_DEVIATES = 1 };
typedef struct vtprop_levels {
  const float* values;
  size_t count;                  /* at least 1 */
  int kind;                      /* VTPROP_LEVELS_* */
} vtprop_levels;

/* The point-to-point program's default list of time or of confidence levels: 50, 90 and
   10 %, given as its stored deviates 0, -1.28155 and +1.28155 (VTPROP_LEVELS_DEVIATES; the
   model's inverse normal of 90 and 10 % differs from them in the fifth decimal). The
   values live as long as the program. */
VTPROP_API vtprop_levels vtprop_linkpred_default_levels(void);

/* ---- Point to point -------------------------------------------------------------- */

typedef struct vtprop_path vtprop_path;

/* A path over `count` evenly spaced elevations (at least 2, all finite) `spacing_m` apart
   (> 0), antennas `tx_height_agl_m` over the first point and `rx_height_agl_m` over the
   last (>= 0; 0.5 to 3000 without warning). The elevations are copied. */
VTPROP_API vtprop_status vtprop_path_create(const float* elevation_m, size_t count,
                                            float spacing_m, float tx_height_agl_m,
                                            float rx_height_agl_m, vtprop_path** path);
/* Releases a path; null is ignored. */
VTPROP_API void vtprop_path_destroy(vtprop_path* path);

/* Everything a point-to-point report prints beyond the loss table. Pair fields: element
   0 is the transmitter. */
typedef struct vtprop_link_result {
  float free_space_loss_db;
  float reference_attenuation_db;  /* median attenuation relative to free space */
  float distance_km;
  float antenna_height_m[2];
  float effective_height_m[2];
  float horizon_distance_km[2];
  float horizon_elevation_mrad[2];  /* positive upwards */
  float terrain_irregularity_m;     /* delta h */
  float surface_refractivity_n_units;
  float earth_radius_factor;        /* effective earth radius over the actual one */
  int climate;                      /* the climate in effect */
  int path_type;                    /* VTPROP_PATH_* */
  int dominant_mode;                /* VTPROP_DOMINANT_* */
  int warning_level;                /* VTPROP_WARNING_* */
} vtprop_link_result;

/* The loss, dB, at every combination of the levels into `loss_db`, time-major, then
   location, then confidence: room for time.count * location.count * confidence.count
   values (`loss_capacity`). */
VTPROP_API vtprop_status vtprop_path_predict(const vtprop_path* path, const vtprop_system* system,
                                             const vtprop_variability* variability,
                                             vtprop_levels time, vtprop_levels location,
                                             vtprop_levels confidence, float* loss_db,
                                             size_t loss_capacity, vtprop_link_result* result);

/* As vtprop_path_predict, and the causes of the result's warning: each check that raised
   it, "CODE: TEXT" (a stable code such as rx_horizon_elevation, and a text with the value
   and the limit), joined by "; ", an empty text for none. The text goes to `causes`, cut
   to `causes_capacity` - 1 bytes and ended by a NUL (`causes` may be null with a capacity
   of 0); `causes_length` (may be null) receives its whole length without the NUL, so a
   call with too little room says how much is needed. The codes are those of
   vtprop::WarningCause in vtprop.hpp. */
VTPROP_API vtprop_status vtprop_path_predict_causes(const vtprop_path* path,
                                                    const vtprop_system* system,
                                                    const vtprop_variability* variability,
                                                    vtprop_levels time, vtprop_levels location,
                                                    vtprop_levels confidence, float* loss_db,
                                                    size_t loss_capacity,
                                                    vtprop_link_result* result, char* causes,
                                                    size_t causes_capacity,
                                                    size_t* causes_length);

/* ---- Antennas and the link budget ------------------------------------------------ */

/* An antenna pattern: "omni", "omni:gain_dbi=G",
   "sector:gain_dbi=G,h_beamwidth_deg=B,v_beamwidth_deg=V,front_to_back_db=F,
   side_lobe_level_db=S,electrical_tilt_deg=T", or the path of a pattern file (a bad file's
   message names the file and the line). Released by vtprop_antenna_destroy. */
typedef struct vtprop_antenna vtprop_antenna;
VTPROP_API vtprop_status vtprop_antenna_create(const char* description, vtprop_antenna** antenna);
VTPROP_API void vtprop_antenna_destroy(vtprop_antenna* antenna);
/* The gain, dBi, toward a direction (azimuth clockwise from north, elevation above the
   horizontal, degrees) of the antenna pointed at `boresight_azimuth_deg` and tilted
   `mech_tilt_deg` down. */
VTPROP_API vtprop_status vtprop_antenna_gain_toward(const vtprop_antenna* antenna,
                                                    double azimuth_deg, double elevation_deg,
                                                    double boresight_azimuth_deg,
                                                    double mech_tilt_deg, double* gain_dbi);

/* A power with its unit ("10 W", "1.5 kW", "40 dBW", "70 dBm") in dBW. */
VTPROP_API vtprop_status vtprop_power_dbw(const char* text, double* dbw);

enum { VTPROP_POWER_EIRP = 0, VTPROP_POWER_ERP = 1, VTPROP_POWER_TX = 2 };
enum { VTPROP_AVAILABILITY_WITHIN = 0, VTPROP_AVAILABILITY_BELOW = 1, VTPROP_AVAILABILITY_ABOVE = 2 };

/* The link budget's inputs (the C++ header's LinkBudget says what each means).
   vtprop_budget_defaults fills: omnidirectional 0 dBi antennas pointed at each other, no
   power, no line losses, no sensitivity, availability with a sensitivity, no Fresnel. */
typedef struct vtprop_budget {
  const vtprop_antenna* tx_antenna;  /* null: omnidirectional, 0 dBi */
  const vtprop_antenna* rx_antenna;
  double tx_azimuth_deg, tx_mech_tilt_deg;  /* boresight, tilt positive down */
  double rx_azimuth_deg, rx_mech_tilt_deg;
  double tx_azimuth_to_rx_deg;  /* the geodesic's azimuths; 0 and 0 for a bare profile */
  double rx_azimuth_to_tx_deg;
  int has_power;
  double power_dbw;
  int power_reference;          /* VTPROP_POWER_* */
  float tx_line_loss_db, rx_line_loss_db;
  int has_sensitivity;          /* needs a power */
  float rx_sensitivity_dbm;
  int availability;             /* nonzero: with a sensitivity, the time availability */
  int fresnel;                  /* nonzero: the first Fresnel zone's clearance */
} vtprop_budget;
VTPROP_API void vtprop_budget_defaults(vtprop_budget* budget);

typedef struct vtprop_budget_result {
  float tx_gain_toward_rx_dbi, rx_gain_toward_tx_dbi;
  float tx_azimuth_to_rx_deg, tx_elevation_to_rx_deg;
  float rx_azimuth_to_tx_deg, rx_elevation_to_tx_deg;
  float eirp_toward_rx_dbw;        /* NaN without a power */
  float fresnel_clearance_ratio;   /* NaN without the Fresnel clearance */
  float fresnel_worst_km;
  float effective_earth_radius_km;
} vtprop_budget_result;

/* vtprop_path_predict with the link budget. `rx_power_dbm`, `field_dbuv_m` (with a power)
   and `margin_db` (with a sensitivity) are laid out as `loss_db`, each with
   `loss_capacity` values of room; `availability_percent` and `availability_limit`
   (VTPROP_AVAILABILITY_*; with a sensitivity and availability) hold location.count *
   confidence.count values, location-major (`availability_capacity`). An output that the
   budget does not compute may be null; one it computes may not. */
VTPROP_API vtprop_status vtprop_path_predict_budget(
    const vtprop_path* path, const vtprop_system* system, const vtprop_variability* variability,
    vtprop_levels time, vtprop_levels location, vtprop_levels confidence,
    const vtprop_budget* budget, float* loss_db, size_t loss_capacity, float* rx_power_dbm,
    float* field_dbuv_m, float* margin_db, float* availability_percent,
    int* availability_limit, size_t availability_capacity, vtprop_link_result* result,
    vtprop_budget_result* budget_result);

/* ---- Area mode ------------------------------------------------------------------- */

typedef struct vtprop_area_parameters {
  vtprop_system system;          /* the refractivity is used as given */
  float tx_height_agl_m;         /* >= 0 */
  float rx_height_agl_m;         /* >= 0 */
  int tx_siting;                 /* VTPROP_SITING_* */
  int rx_siting;
  float terrain_irregularity_m;  /* delta h, >= 0 */
  vtprop_variability variability;
} vtprop_area_parameters;
/* The system defaults, masts of 3 m sited at random, delta h 90 m, broadcast service. */
VTPROP_API void vtprop_area_parameters_defaults(vtprop_area_parameters* parameters);

typedef struct vtprop_area_sweep vtprop_area_sweep;

/* An area prediction set up once: exactly one time and one location level. */
VTPROP_API vtprop_status vtprop_area_sweep_create(const vtprop_area_parameters* parameters,
                                                  vtprop_levels time, vtprop_levels location,
                                                  vtprop_levels confidence,
                                                  vtprop_area_sweep** sweep);
VTPROP_API void vtprop_area_sweep_destroy(vtprop_area_sweep* sweep);

/* The number of confidence levels: the losses per distance. */
VTPROP_API size_t vtprop_area_sweep_confidence_count(const vtprop_area_sweep* sweep);

/* Effective heights (m), surface refractivity (N-units) and earth radius factor of the
   set-up; any output may be null. */
VTPROP_API vtprop_status vtprop_area_sweep_geometry(const vtprop_area_sweep* sweep,
                                                    float effective_height_m[2],
                                                    float* surface_refractivity_n_units,
                                                    float* earth_radius_factor);

/* Evaluates `count` distances (each > 0 and finite, all checked before the first is
   evaluated) in the order given: one free-space loss a distance into
   `free_space_loss_db`, confidence_count losses a distance into `loss_db`
   (`loss_capacity` values of room). `highest_warning` (may be null) receives the
   highest warning level of the sweep so far. */
VTPROP_API vtprop_status vtprop_area_sweep_evaluate(vtprop_area_sweep* sweep,
                                                    const float* distance_km, size_t count,
                                                    float* free_space_loss_db, float* loss_db,
                                                    size_t loss_capacity, int* highest_warning);

#ifdef __cplusplus
}
#endif

#endif

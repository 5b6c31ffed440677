/* The C interface, compiled as C against the shared library: a point-to-point case and an
   area table against the programs' printed values, and the statuses of misuse. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "vtprop/vtprop.h"

/* Drives the C interface through two handle types, a path and an area sweep, and compares the
   results with expected figures and statuses. The scenarios run one after another from main, and a
   failed check adds to the shared failures counter without stopping the run, so one pass reports
   as much as it can. Handles are created, used and then destroyed by the function that made them.
   The misuse cases are small functions in a table; a single loop calls them and reads the
   library's last error message straight after each call, before another library call can replace
   it. */
static int failures = 0;

/* The do and while (0) wrapper makes the macro one statement, so it can stand before a semicolon
   or in an unbraced if. A false condition is printed as source text and counted, but execution
   goes on: code that depends on a checked result needs its own guard. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                         \
    }                                                                     \
  } while (0)

/* A value as the reports print it, one decimal. */
static int printed_as(float value, const char* expected) {
  /* Comparing the text rather than the number accepts any value that rounds to the printed
     decimal: 126.07 becomes 126.1 and passes, 126.04 becomes 126.0 and does not. */
  char text[32];
  snprintf(text, sizeof text, "%.1f", (double)value);
  if (strcmp(text, expected) != 0) {
    /* This shows the value obtained; the CHECK around the call then adds the source position and
       does the counting, so the counter is left alone here. */
    fprintf(stderr, "  printed %s, expected %s\n", text, expected);
    return 0;
  }
  return 1;
}

/* examples/line_of_sight_microwave_hop.deck through the point-to-point program prints
   (tests/linkpred/cases/line_of_sight_microwave_hop.out): free space 126.1 dB; at 99 %
   reliability 126.4, 135.9 and 123.2 dB with 50, 90 and 10 % confidence. */
static const float hop_elevation_m[25] = {95, 95, 92, 85, 78, 74, 73, 73, 71, 65, 58, 53, 51,
                                          51, 50, 45, 38, 32, 29, 29, 29, 25, 18, 11, 7};

/* Runs the whole life of one path handle: create, predict, provoke a refusal, read warning causes,
   destroy. The same system struct is reused throughout, so the frequency changed for the warning
   has to be restored before the final call. */
static void microwave_hop(void) {
  vtprop_path* path = NULL;
  CHECK(vtprop_path_create(hop_elevation_m, 25, 500.0f, 40.0f, 35.0f, &path) == VTPROP_OK);
  /* CHECK does not stop the function, so without this return the calls below would go on with a
     null handle. */
  if (path == NULL) return;
  vtprop_system system;
  /* The defaults go in first because the struct starts uninitialised; the assignments after this
     override only the fields that this case needs to fix. */
  vtprop_system_defaults(&system);
  system.frequency_mhz = 4000.0f;
  system.polarization = VTPROP_POLARIZATION_HORIZONTAL;
  system.refractivity_n_units = 320.0f;
  system.climate = VTPROP_CLIMATE_MARITIME_TEMPERATE_OVER_LAND;
  system.variant = VTPROP_VARIANT_LINKPRED;
  const vtprop_variability variability = {VTPROP_MODE_ACCIDENTAL, 1, 0};
  const float reliability[1] = {99.0f};
  const float location[1] = {50.0f};
  /* The program's default confidences 50, 90 and 10 % are stored deviates. */
  const vtprop_levels time_levels = {reliability, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels location_levels = {location, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels confidence_levels = vtprop_linkpred_default_levels();
  CHECK(confidence_levels.count == 3 && confidence_levels.kind == VTPROP_LEVELS_DEVIATES);
  /* The deviates are compared exactly, since they are stored constants and not computed. The sign
     runs against the percentage: 90 % is -1.28155 and gives the largest loss, 10 % is +1.28155 and
     gives the smallest. */
  CHECK(confidence_levels.values[0] == 0.0f && confidence_levels.values[1] == -1.28155f &&
        confidence_levels.values[2] == 1.28155f);
  /* One value for each combination of time, location and confidence: 1 x 1 x 3 = 3, in the order
     of the confidence levels. */
  float loss[3];
  vtprop_link_result result;
  CHECK(vtprop_path_predict(path, &system, &variability, time_levels, location_levels,
                            confidence_levels, loss, 3, &result) == VTPROP_OK);
  /* Free space follows from 20 log10(4000) + 20 log10(12) + 32.45 = 72.04 + 21.58 + 32.45, about
     126.07 dB. */
  CHECK(printed_as(result.free_space_loss_db, "126.1"));
  CHECK(printed_as(loss[0], "126.4"));
  CHECK(printed_as(loss[1], "135.9"));
  CHECK(printed_as(loss[2], "123.2"));
  /* 25 points make 24 intervals, and 24 x 500 m = 12 km. */
  CHECK(printed_as(result.distance_km, "12.0"));
  CHECK(result.path_type == VTPROP_PATH_LINE_OF_SIGHT);
  CHECK(result.warning_level == VTPROP_WARNING_NONE);
  CHECK(result.climate == VTPROP_CLIMATE_MARITIME_TEMPERATE_OVER_LAND);
  CHECK(strcmp(vtprop_last_error(), "") == 0);

  /* Too little room for the table: refused, nothing written. */
  float small[2] = {-1.0f, -1.0f};
  /* The table needs three values and the capacity given is two. The -1 marks are values no
     prediction here would produce, so one that survives shows the capacity was checked before
     writing. */
  CHECK(vtprop_path_predict(path, &system, &variability, time_levels, location_levels,
                            confidence_levels, small, 2, &result) == VTPROP_INVALID_ARGUMENT);
  CHECK(strstr(vtprop_last_error(), "loss_db") != NULL);
  CHECK(small[0] == -1.0f);

  /* The causes of a warning: 10 MHz is below the model's range. A call without room says
     how long the text is; one with too little cuts it and ends it with a NUL. */
  system.frequency_mhz = 10.0f;
  size_t length = 0;
  /* With no buffer and zero room the call still succeeds and reports the length, so a caller can
     measure first and allocate afterwards. */
  CHECK(vtprop_path_predict_causes(path, &system, &variability, time_levels, location_levels,
                                   confidence_levels, loss, 3, &result, NULL, 0, &length) == VTPROP_OK);
  CHECK(result.warning_level == VTPROP_WARNING_OUT_OF_RANGE);
  char causes[256];
  /* The length leaves out the closing NUL, so it must be strictly less than the buffer size for
     the text to fit whole. */
  CHECK(length > 0 && length < sizeof causes);
  CHECK(vtprop_path_predict_causes(path, &system, &variability, time_levels, location_levels,
                                   confidence_levels, loss, 3, &result, causes, sizeof causes,
                                   NULL) == VTPROP_OK);
  /* 41 is the length of the expected beginning; whatever follows it in the text is not compared
     here. */
  CHECK(strncmp(causes, "frequency: frequency 10 MHz, below 20 MHz", 41) == 0);
  CHECK(strlen(causes) == length);
  /* Ten bytes hold the nine letters of "frequency" and the NUL, so the cut falls just before the
     colon. The call still returns OK: a shortened text is not an error. */
  char cut[10];
  CHECK(vtprop_path_predict_causes(path, &system, &variability, time_levels, location_levels,
                                   confidence_levels, loss, 3, &result, cut, sizeof cut, NULL) == VTPROP_OK);
  CHECK(strcmp(cut, "frequency") == 0);
  system.frequency_mhz = 4000.0f;
  CHECK(vtprop_path_predict_causes(path, &system, &variability, time_levels, location_levels,
                                   confidence_levels, loss, 3, &result, causes, sizeof causes,
                                   &length) == VTPROP_OK);
  /* The buffer still held the earlier causes, so this also shows that a prediction without a
     warning clears the old text. */
  CHECK(length == 0 && causes[0] == '\0');
  vtprop_path_destroy(path);
}

/* The link budget on the microwave hop: a sector at the transmitter pointed 20 degrees
   off the receiver, 10 W EIRP, -90 dBm sensitivity; the loss table is the one without a
   budget, and the sums are the budget's. */
static void budget_on_hop(void) {
  vtprop_path* path = NULL;
  CHECK(vtprop_path_create(hop_elevation_m, 25, 500.0f, 40.0f, 35.0f, &path) == VTPROP_OK);
  vtprop_antenna* sector = NULL;
  CHECK(vtprop_antenna_create("sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7", &sector) ==
        VTPROP_OK);
  /* Both handles are needed from here on, and a failed CHECK above would not have stopped the
     function. */
  if (path == NULL || sector == NULL) return;
  double gain = 0.0;
  CHECK(vtprop_antenna_gain_toward(sector, 20.0, 0.0, 0.0, 0.0, &gain) == VTPROP_OK);
  /* The horizontal pattern loses 12 (angle / beamwidth)^2 dB: 12 x (20 / 65)^2 = 1.136, so 15 dBi
     falls to about 13.864 dBi. Elevation is zero here, so the vertical beamwidth takes nothing
     off. */
  CHECK(fabs(gain - (15.0 - 12.0 * (20.0 / 65.0) * (20.0 / 65.0))) < 1e-9);

  vtprop_system system;
  vtprop_system_defaults(&system);
  system.frequency_mhz = 4000.0f;
  const vtprop_variability variability = {VTPROP_MODE_MOBILE, 0, 0};
  const float time[2] = {50.0f, 90.0f};
  const float fifty[1] = {50.0f};
  /* Two times with one location and one confidence give two values per table: index 0 is 50 % of
     the time, index 1 is 90 %. */
  const vtprop_levels time_levels = {time, 2, VTPROP_LEVELS_PERCENT};
  const vtprop_levels one = {fifty, 1, VTPROP_LEVELS_PERCENT};
  vtprop_budget budget;
  vtprop_budget_defaults(&budget);
  CHECK(budget.availability == 1 && budget.has_power == 0 && budget.tx_antenna == NULL);
  budget.tx_antenna = sector;
  budget.tx_azimuth_deg = 20.0;
  CHECK(vtprop_power_dbw("10 W", &budget.power_dbw) == VTPROP_OK);
  /* The power and the sensitivity count only when their flags are set; the numbers alone do not
     tell the library that they were given. */
  budget.has_power = 1;
  budget.has_sensitivity = 1;
  budget.rx_sensitivity_dbm = -90.0f;
  budget.fresnel = 1;
  float loss[2], plain[2], power[2], field[2], margin[2], availability[1];
  /* The mark -1 is there to be overwritten by the call. */
  int limit[1] = {-1};
  vtprop_link_result result;
  vtprop_budget_result br;
  /* The 2 is the room of the loss, power, field and margin tables. The 1 is the room of the
     availability and limit tables, which have no time dimension because time is what they solve
     for. */
  CHECK(vtprop_path_predict_budget(path, &system, &variability, time_levels, one, one, &budget,
                                   loss, 2, power, field, margin, availability, limit, 1, &result,
                                   &br) == VTPROP_OK);
  CHECK(vtprop_path_predict(path, &system, &variability, time_levels, one, one, plain, 2,
                            &result) == VTPROP_OK);
  /* Exact equality is intended: asking for a budget must not alter the loss by even a rounding
     step. */
  CHECK(loss[0] == plain[0] && loss[1] == plain[1]);
  /* The tolerance is wide because the path slopes: the antennas stand at 95 + 40 = 135 m and 7 +
     35 = 42 m over 12 km, about half a degree down, so the vertical pattern takes off a few
     hundredths of a decibel more than the formula. */
  CHECK(fabs(br.tx_gain_toward_rx_dbi - 15.0f + 12.0f * (20.0f / 65.0f) * (20.0f / 65.0f)) < 0.2f);
  CHECK(br.rx_gain_toward_tx_dbi == 0.0f);
  /* 10 W is 10 dBW of EIRP in the main beam. Toward the receiver it drops by what the pattern
     loses there, about 1.1 dB, leaving near 8.9 dBW. */
  CHECK(fabs(br.eirp_toward_rx_dbw - (10.0f - 15.0f + br.tx_gain_toward_rx_dbi)) < 1e-4f);
  /* The 30 turns dBW into dBm. The receiving gain is 0 dBi, so nothing else enters the sum. */
  CHECK(fabs(power[0] - (br.eirp_toward_rx_dbw + 30.0f - loss[0])) < 1e-3f);
  CHECK(fabs(margin[1] - (power[1] + 90.0f)) < 1e-3f);
  /* Either the time was found within the range, or there is no percentage to give and the value is
     NaN. */
  CHECK(limit[0] == VTPROP_AVAILABILITY_WITHIN || isnan(availability[0]));
  CHECK(br.fresnel_clearance_ratio > 0.0f && br.fresnel_worst_km > 0.0f);

  /* A computed table without room: refused, nothing written. */
  float untouched[2] = {-1.0f, -1.0f};
  /* The null margin table is refused because a sensitivity is set, which makes the margin a
     computed table. */
  CHECK(vtprop_path_predict_budget(path, &system, &variability, time_levels, one, one, &budget,
                                   untouched, 2, power, field, NULL, availability, limit, 1,
                                   &result, &br) == VTPROP_INVALID_ARGUMENT);
  CHECK(strstr(vtprop_last_error(), "margin_db") != NULL);
  CHECK(untouched[0] == -1.0f);
  /* A bad description names itself. */
  vtprop_antenna* bad = NULL;
  CHECK(vtprop_antenna_create("sector:gain_dbi=15", &bad) == VTPROP_INVALID_ARGUMENT);
  CHECK(bad == NULL && strstr(vtprop_last_error(), "h_beamwidth_deg is required") != NULL);
  vtprop_antenna_destroy(sector);
  vtprop_path_destroy(path);
}

/* The area program's table for its defaults (tests/areapred/data/defaults.file): at
   10 km free space 92.5 dB, 132.8 142.5 123.2 dB with 50, 90, 10 % confidence; at 500 km
   126.4 dB and 227.1 233.5 220.7 dB. */
static void area_defaults(void) {
  vtprop_area_parameters parameters;
  vtprop_area_parameters_defaults(&parameters);
  const float fifty[1] = {50.0f};
  const float confidence[3] = {50.0f, 90.0f, 10.0f};
  const vtprop_levels time_levels = {fifty, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels location_levels = {fifty, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels confidence_levels = {confidence, 3, VTPROP_LEVELS_PERCENT};
  vtprop_area_sweep* sweep = NULL;
  /* The levels are fixed when the sweep is created; distances come later, so one sweep can be
     evaluated many times. */
  CHECK(vtprop_area_sweep_create(&parameters, time_levels, location_levels, confidence_levels,
                                 &sweep) == VTPROP_OK);
  if (sweep == NULL) return;
  CHECK(vtprop_area_sweep_confidence_count(sweep) == 3);
  float ns = 0.0f, k = 0.0f, he[2] = {0.0f, 0.0f};
  CHECK(vtprop_area_sweep_geometry(sweep, he, &ns, &k) == VTPROP_OK);
  CHECK(printed_as(he[0], "3.0") && printed_as(ns, "301.0"));
  const float distances[2] = {10.0f, 500.0f};
  float free_space[2], loss[6];
  int warning = -1;
  /* The loss table has one row of three confidences per distance: 0 to 2 belong to 10 km, 3 to 5
     to 500 km. Its room is therefore 2 x 3 = 6. */
  CHECK(vtprop_area_sweep_evaluate(sweep, distances, 2, free_space, loss, 6, &warning) ==
        VTPROP_OK);
  CHECK(printed_as(free_space[0], "92.5"));
  CHECK(printed_as(loss[0], "132.8") && printed_as(loss[1], "142.5") && printed_as(loss[2], "123.2"));
  /* Fifty times the distance adds 20 log10(50), about 34 dB, to the free-space loss. */
  CHECK(printed_as(free_space[1], "126.4"));
  CHECK(printed_as(loss[3], "227.1") && printed_as(loss[4], "233.5") && printed_as(loss[5], "220.7"));
  CHECK(warning == VTPROP_WARNING_NONE);

  /* A bad distance among good ones: refused before any is evaluated. */
  const float bad[2] = {20.0f, -5.0f};
  CHECK(vtprop_area_sweep_evaluate(sweep, bad, 2, free_space, loss, 6, &warning) ==
        VTPROP_INVALID_ARGUMENT);
  CHECK(strstr(vtprop_last_error(), "distance_km[1]") != NULL);
  /* Had the valid 20 km been evaluated first, this would have risen by about 6 dB; the old value
     shows that the outputs were left alone. */
  CHECK(printed_as(free_space[0], "92.5"));
  vtprop_area_sweep_destroy(sweep);
}

/* Misuse: a status and a message naming the argument, never a crash. */
struct misuse {
  /* Text to look for anywhere in the error message, so the wording around the name may change
     freely. */
  const char* argument;
  vtprop_status expected;
  vtprop_status (*call)(void);
};

static vtprop_status one_point(void) {
  vtprop_path* path = NULL;
  return vtprop_path_create(hop_elevation_m, 1, 500.0f, 10.0f, 10.0f, &path);
}
static vtprop_status null_elevations(void) {
  vtprop_path* path = NULL;
  return vtprop_path_create(NULL, 5, 500.0f, 10.0f, 10.0f, &path);
}
static vtprop_status null_handle_out(void) {
  return vtprop_path_create(hop_elevation_m, 25, 500.0f, 10.0f, 10.0f, NULL);
}
static vtprop_status nan_spacing(void) {
  vtprop_path* path = NULL;
  return vtprop_path_create(hop_elevation_m, 25, NAN, 10.0f, 10.0f, &path);
}
/* A prediction on the hop with one change to the defaults. */
static vtprop_status predict_with(vtprop_system system, vtprop_variability variability,
                                  vtprop_levels time) {
  vtprop_path* path = NULL;
  /* The path is valid, so any refusal after this comes from the system, variability or time levels
     passed in. */
  vtprop_status status = vtprop_path_create(hop_elevation_m, 25, 500.0f, 10.0f, 10.0f, &path);
  if (status != VTPROP_OK) return status;
  const float fifty[1] = {50.0f};
  const vtprop_levels other = {fifty, 1, VTPROP_LEVELS_PERCENT};
  float loss[8];
  vtprop_link_result result;
  status = vtprop_path_predict(path, &system, &variability, time, other, other, loss, 8, &result);
  /* The path is released before the status is returned, yet the caller reads the error message
     afterwards, so destroying a path must leave that message in place. */
  vtprop_path_destroy(path);
  return status;
}
/* Kept at file scope because a vtprop_levels holds only a pointer to its values; an array local to
   fifty() would be gone once it returned. */
static const float fifty_percent[1] = {50.0f};
static vtprop_levels fifty(void) {
  const vtprop_levels l = {fifty_percent, 1, VTPROP_LEVELS_PERCENT};
  return l;
}
static vtprop_system defaults(void) {
  vtprop_system s;
  vtprop_system_defaults(&s);
  return s;
}
static const vtprop_variability accidental = {VTPROP_MODE_ACCIDENTAL, 0, 0};
static vtprop_status climate_9(void) {
  vtprop_system s = defaults();
  s.climate = 9;
  return predict_with(s, accidental, fifty());
}
static vtprop_status polarization_256(void) {
  vtprop_system s = defaults();
  s.polarization = 256; /* would be 0 if cut to a byte */
  return predict_with(s, accidental, fifty());
}
static vtprop_status infinite_frequency(void) {
  vtprop_system s = defaults();
  s.frequency_mhz = INFINITY;
  return predict_with(s, accidental, fifty());
}
static vtprop_status mode_minus_1(void) {
  const vtprop_variability v = {-1, 0, 0};
  return predict_with(defaults(), v, fifty());
}
static vtprop_status reliability_150(void) {
  /* The first level is valid and the second is not, so the index in the expected "time_percent[1]"
     shows that the message points at the offending entry. */
  const float p[2] = {50.0f, 150.0f};
  const vtprop_levels l = {p, 2, VTPROP_LEVELS_PERCENT};
  return predict_with(defaults(), accidental, l);
}
static vtprop_status no_levels(void) {
  /* The pointer is good and only the count is zero, which separates an empty list from a null one. */
  const vtprop_levels l = {fifty_percent, 0, VTPROP_LEVELS_PERCENT};
  return predict_with(defaults(), accidental, l);
}
static vtprop_status null_system(void) {
  vtprop_path* path = NULL;
  vtprop_status status = vtprop_path_create(hop_elevation_m, 25, 500.0f, 10.0f, 10.0f, &path);
  float loss[1];
  vtprop_link_result result;
  status = vtprop_path_predict(path, NULL, &accidental, fifty(), fifty(), fifty(), loss, 1, &result);
  vtprop_path_destroy(path);
  return status;
}
static vtprop_status null_path(void) {
  const vtprop_system s = defaults();
  float loss[1];
  vtprop_link_result result;
  return vtprop_path_predict(NULL, &s, &accidental, fifty(), fifty(), fifty(), loss, 1, &result);
}
static vtprop_status negative_delta_h(void) {
  vtprop_area_parameters p;
  vtprop_area_parameters_defaults(&p);
  p.terrain_irregularity_m = -3.0f;
  vtprop_area_sweep* sweep = NULL;
  return vtprop_area_sweep_create(&p, fifty(), fifty(), fifty(), &sweep);
}
static vtprop_status siting_7(void) {
  vtprop_area_parameters p;
  vtprop_area_parameters_defaults(&p);
  p.tx_siting = 7;
  vtprop_area_sweep* sweep = NULL;
  return vtprop_area_sweep_create(&p, fifty(), fifty(), fifty(), &sweep);
}

static const struct misuse misuses[] = {
    {"elevation_m", VTPROP_TOO_FEW_POINTS, one_point},
    {"elevation_m", VTPROP_INVALID_ARGUMENT, null_elevations},
    {"path", VTPROP_INVALID_ARGUMENT, null_handle_out},
    {"spacing_m", VTPROP_INVALID_ARGUMENT, nan_spacing},
    {"climate", VTPROP_INVALID_ARGUMENT, climate_9},
    {"polarization", VTPROP_INVALID_ARGUMENT, polarization_256},
    {"frequency_mhz", VTPROP_INVALID_ARGUMENT, infinite_frequency},
    {"mode", VTPROP_INVALID_ARGUMENT, mode_minus_1},
    {"time_percent[1]", VTPROP_INVALID_ARGUMENT, reliability_150},
    {"time", VTPROP_INVALID_ARGUMENT, no_levels},
    {"system", VTPROP_INVALID_ARGUMENT, null_system},
    {"path", VTPROP_INVALID_ARGUMENT, null_path},
    {"terrain_irregularity_m", VTPROP_INVALID_ARGUMENT, negative_delta_h},
    {"tx_siting", VTPROP_INVALID_ARGUMENT, siting_7},
};

static void misuse_statuses(void) {
  /* The count comes from the table itself, so a new row is run without any change here. */
  for (size_t i = 0; i < sizeof misuses / sizeof misuses[0]; ++i) {
    const vtprop_status status = misuses[i].call();
    if (status != misuses[i].expected || strstr(vtprop_last_error(), misuses[i].argument) == NULL) {
      fprintf(stderr, "misuse %s: status %d (%s), message \"%s\"\n", misuses[i].argument,
              (int)status, vtprop_status_message(status), vtprop_last_error());
      ++failures;
    }
  }
}

static void texts(void) {
  /* The macro comes from the header this test was compiled with and the function from the library
     it runs against, so a mismatch between the two fails here. */
  CHECK(strcmp(vtprop_version(), VTPROP_VERSION_STRING) == 0);
  CHECK(strcmp(vtprop_status_message(VTPROP_TOO_FEW_POINTS), "too few profile points") == 0);
  CHECK(strcmp(vtprop_warning_text(VTPROP_WARNING_OUT_OF_RANGE),
               "some parameters are out of range; results are probably invalid") == 0);
  /* An unknown level gives an empty string rather than null, so callers can print it without a
     test. */
  CHECK(strcmp(vtprop_warning_text(17), "") == 0);
  /* Release functions accept null. */
  vtprop_path_destroy(NULL);
  vtprop_area_sweep_destroy(NULL);
}

int main(void) {
  microwave_hop();
  budget_on_hop();
  area_defaults();
  misuse_statuses();
  texts();
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  /* The status is reduced to 0 or 1 because systems commonly keep only the low eight bits of it:
     256 failures returned as they are would read as success. */
  return failures == 0 ? 0 : 1;
}

/* The microwave hop of examples/line_of_sight_microwave_hop.deck through the C
   interface; its report prints 126.4 dB at 99 % reliability and 50 % confidence. */
#include <stdio.h>
#include <string.h>

#include <vtprop/vtprop.h>

/* Predicts one 12 km path through the C interface and exits with 0 only if the call succeeds and
   the loss prints as expected. The path handle is created first, used for one prediction and then
   destroyed; system and levels are plain structs owned by the caller. */
int main(void) {
  static const float z[25] = {95, 95, 92, 85, 78, 74, 73, 73, 71, 65, 58, 53, 51,
                              51, 50, 45, 38, 32, 29, 29, 29, 25, 18, 11, 7};
  vtprop_path* path = NULL;
  if (vtprop_path_create(z, 25, 500.0f, 40.0f, 35.0f, &path) != VTPROP_OK) return 1;
  vtprop_system system;
  /* The defaults come first, because filling them in later would overwrite the fields set below. */
  vtprop_system_defaults(&system);
  system.frequency_mhz = 4000.0f;
  system.polarization = VTPROP_POLARIZATION_HORIZONTAL;
  system.refractivity_n_units = 320.0f;
  system.climate = VTPROP_CLIMATE_MARITIME_TEMPERATE_OVER_LAND;
  system.variant = VTPROP_VARIANT_LINKPRED;
  const vtprop_variability variability = {VTPROP_MODE_ACCIDENTAL, 1, 0};
  /* Confidence is given as a standard normal deviate, where 0 is the median, or 50 %. */
  const float reliability = 99.0f, location = 50.0f, confidence = 0.0f;
  const vtprop_levels t = {&reliability, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels l = {&location, 1, VTPROP_LEVELS_PERCENT};
  const vtprop_levels c = {&confidence, 1, VTPROP_LEVELS_DEVIATES};
  float loss = 0.0f;
  vtprop_link_result result;
  const vtprop_status status =
      vtprop_path_predict(path, &system, &variability, t, l, c, &loss, 1, &result);
  /* Released before the status is looked at, so a failed prediction frees the path too. */
  vtprop_path_destroy(path);
  char printed[32];
  snprintf(printed, sizeof printed, "%.1f", (double)loss);
  printf("vtprop %s (header %s): status %d, %s dB\n", vtprop_version(), VTPROP_VERSION_STRING,
         (int)status, printed);
  /* Comparing the printed text accepts any loss that rounds to 126.4. */
  return status == VTPROP_OK && strcmp(printed, "126.4") == 0 ? 0 : 1;
}

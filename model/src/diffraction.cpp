// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
float ADIFF(Model&, float) { return 0.0f; }
float AKNFE(Variant, float) { return 0.0f; }
float FHT(Variant, float, float) { return 0.0f; }
}  // namespace vt

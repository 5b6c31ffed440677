// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
float ASCAT(Model&, float) { return 0.0f; }
float H0F(float, float) { return 0.0f; }
float AHD(float) { return 0.0f; }
}  // namespace vt

// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
float ALOS(Model&, float) { return 0.0f; }
}  // namespace vt

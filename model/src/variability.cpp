// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
float AVAR(Model&, float, float, float) { return 0.0f; }
}  // namespace vt

// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
void VTPROP(Model&, float) {}
}  // namespace vt

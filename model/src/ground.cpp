// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
void QVTPS(Model&, float, float, float, std::int32_t, float, float) {}
}  // namespace vt

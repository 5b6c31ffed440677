// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
void QVTPFL(Model&, TerrainProfile, std::int32_t, std::int32_t) {}
}  // namespace vt

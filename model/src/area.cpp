// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
void QVTA(Model&, const std::int32_t*, std::int32_t, std::int32_t) {}
}  // namespace vt

// Placeholder: this routine group is being written.
#include "vt/model.hpp"
namespace vt {
void HZNS(Model&, TerrainProfile) {}
void ZLSQ1(const float*, float, float, float& z0, float& zn) { z0 = zn = 0.0f; }
float DLTHX(TerrainProfile, float, float) { return 0.0f; }
float QTILE(std::int32_t, float* a, std::int32_t) { return a[0]; }
}  // namespace vt

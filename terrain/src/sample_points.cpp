// Positions and bilinear elevations of many points at once: eight points at a time with
// 512-bit vectors or four with 256-bit ones where the processor has them, each lane
// computing what the one-point code computes, in the same order and precision, so that
// the results are the same to the bit.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "source_impl.hpp"

namespace vtprop::terrain_detail {

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

bool has_avx512() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}

namespace {

// Latitude and longitude at samples j = from .. n - 1 of a cubic run (coefficients in
// powers of j), into lat[j] and lon[j], the longitude brought into -180 .. 180.
void cubic_run(const double lat_c[4], const double lon_c[4], int from, int n, double* lat, double* lon) {
  for (int j = from; j < n; ++j) {
    const double x = j;
    lat[j] = lat_c[0] + x * (lat_c[1] + x * (lat_c[2] + x * lat_c[3]));
    double l = lon_c[0] + x * (lon_c[1] + x * (lon_c[2] + x * lon_c[3]));
    if (l >= 180.0 || l < -180.0) l = longitude_in_range(l);
    lon[j] = l;
  }
}

// The same four samples at a time, each lane evaluating the same expression in the same
// order (no fused multiply-add), so the positions are the same to the bit.
__attribute__((target("avx2"))) void cubic_run_avx2(const double lat_c[4], const double lon_c[4], int n,
                                                     double* lat, double* lon) {
  const __m256d a0 = _mm256_set1_pd(lat_c[0]), a1 = _mm256_set1_pd(lat_c[1]);
  const __m256d a2 = _mm256_set1_pd(lat_c[2]), a3 = _mm256_set1_pd(lat_c[3]);
  const __m256d b0 = _mm256_set1_pd(lon_c[0]), b1 = _mm256_set1_pd(lon_c[1]);
  const __m256d b2 = _mm256_set1_pd(lon_c[2]), b3 = _mm256_set1_pd(lon_c[3]);
  const __m256d east = _mm256_set1_pd(180.0), west = _mm256_set1_pd(-180.0);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d x = _mm256_set_pd(j + 3, j + 2, j + 1, j);
    // c0 + x (c1 + x (c2 + x c3)), innermost first.
    _mm256_storeu_pd(lat + j, _mm256_add_pd(a0, _mm256_mul_pd(x, _mm256_add_pd(a1, _mm256_mul_pd(
                                                                 x, _mm256_add_pd(a2, _mm256_mul_pd(x, a3)))))));
    const __m256d l = _mm256_add_pd(b0, _mm256_mul_pd(x, _mm256_add_pd(b1, _mm256_mul_pd(
                                                             x, _mm256_add_pd(b2, _mm256_mul_pd(x, b3))))));
    _mm256_storeu_pd(lon + j, l);
    // The lanes the one-point code brings into range (a NaN is left as it is).
    const __m256d beyond = _mm256_or_pd(_mm256_cmp_pd(l, east, _CMP_GE_OQ), _mm256_cmp_pd(l, west, _CMP_LT_OQ));
    if (_mm256_movemask_pd(beyond) != 0) {
      for (int i = j; i < j + 4; ++i)
        if (lon[i] >= 180.0 || lon[i] < -180.0) lon[i] = longitude_in_range(lon[i]);
    }
  }
  cubic_run(lat_c, lon_c, j, n, lat, lon);
}

// The same eight samples at a time.
__attribute__((target("avx512f"))) void cubic_run_avx512(const double lat_c[4], const double lon_c[4], int n,
                                                         double* lat, double* lon) {
  const __m512d a0 = _mm512_set1_pd(lat_c[0]), a1 = _mm512_set1_pd(lat_c[1]);
  const __m512d a2 = _mm512_set1_pd(lat_c[2]), a3 = _mm512_set1_pd(lat_c[3]);
  const __m512d b0 = _mm512_set1_pd(lon_c[0]), b1 = _mm512_set1_pd(lon_c[1]);
  const __m512d b2 = _mm512_set1_pd(lon_c[2]), b3 = _mm512_set1_pd(lon_c[3]);
  const __m512d east = _mm512_set1_pd(180.0), west = _mm512_set1_pd(-180.0);
  const __m512d lanes = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m512d x = _mm512_add_pd(_mm512_set1_pd(j), lanes);  // whole numbers: exact
    _mm512_storeu_pd(lat + j, _mm512_add_pd(a0, _mm512_mul_pd(x, _mm512_add_pd(a1, _mm512_mul_pd(
                                                                 x, _mm512_add_pd(a2, _mm512_mul_pd(x, a3)))))));
    const __m512d l = _mm512_add_pd(b0, _mm512_mul_pd(x, _mm512_add_pd(b1, _mm512_mul_pd(
                                                             x, _mm512_add_pd(b2, _mm512_mul_pd(x, b3))))));
    _mm512_storeu_pd(lon + j, l);
    if ((_mm512_cmp_pd_mask(l, east, _CMP_GE_OQ) | _mm512_cmp_pd_mask(l, west, _CMP_LT_OQ)) != 0) {
      for (int i = j; i < j + 8; ++i)
        if (lon[i] >= 180.0 || lon[i] < -180.0) lon[i] = longitude_in_range(lon[i]);
    }
  }
  cubic_run(lat_c, lon_c, j, n, lat, lon);
}

}  // namespace

void cubic_positions(const double lat_c[4], const double lon_c[4], int n, double* lat, double* lon,
                     BilinearSampler::Width width) {
  using Width = BilinearSampler::Width;
  const Width w = width != Width::automatic ? width : has_avx512() ? Width::eight : has_avx2() ? Width::four : Width::one;
  if (w == Width::eight) cubic_run_avx512(lat_c, lon_c, n, lat, lon);
  else if (w == Width::four) cubic_run_avx2(lat_c, lon_c, n, lat, lon);
  else cubic_run(lat_c, lon_c, 0, n, lat, lon);
}

__attribute__((target("avx2"))) std::size_t BilinearSampler::at_fours_avx2(const double* x, const double* y,
                                                                           std::size_t count, float* elevation_m) {
  if (posts_ == nullptr || count < 4) return 0;
  const __m256d i0 = _mm256_set1_pd(inverse_[0]), i1 = _mm256_set1_pd(inverse_[1]), i2 = _mm256_set1_pd(inverse_[2]);
  const __m256d i3 = _mm256_set1_pd(inverse_[3]), i4 = _mm256_set1_pd(inverse_[4]), i5 = _mm256_set1_pd(inverse_[5]);
  const __m256d width = _mm256_set1_pd(width_), height = _mm256_set1_pd(height_);
  const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
  const __m128i block_x = _mm_set1_epi32(block_x_), block_y = _mm_set1_epi32(block_y_);
  const __m256i stride = _mm256_set1_epi64x(stride_), origin = _mm256_set1_epi64x(origin_);
  // Groups of four from the first point on, then the last few points as the group of the
  // last four: the points taken again come out the same, each lane computing its own. A
  // group with a point outside, in another block or nodata ends the run, taking nothing.
  std::size_t k = 0;
  while (k < count) {
    const std::size_t g = k + 4 <= count ? k : count - 4;  // the group's first point
    const __m256d xs = _mm256_loadu_pd(x + g), ys = _mm256_loadu_pd(y + g);
    // px = inverse[0] + inverse[1] x + inverse[2] y, evaluated left to right as written.
    const __m256d px = _mm256_add_pd(_mm256_add_pd(i0, _mm256_mul_pd(i1, xs)), _mm256_mul_pd(i2, ys));
    const __m256d py = _mm256_add_pd(_mm256_add_pd(i3, _mm256_mul_pd(i4, xs)), _mm256_mul_pd(i5, ys));
    const __m256d inside_x = _mm256_cmp_pd(_mm256_mul_pd(px, _mm256_sub_pd(width, px)), zero, _CMP_GE_OQ);
    const __m256d inside_y = _mm256_cmp_pd(_mm256_mul_pd(py, _mm256_sub_pd(height, py)), zero, _CMP_GE_OQ);
    if (_mm256_movemask_pd(_mm256_and_pd(inside_x, inside_y)) != 0xf) break;
    const __m256d u = _mm256_add_pd(px, half), v = _mm256_add_pd(py, half);
    const __m128i col = _mm256_cvttpd_epi32(u), row = _mm256_cvttpd_epi32(v);
    const __m256d fx = _mm256_sub_pd(u, _mm256_cvtepi32_pd(col));
    const __m256d fy = _mm256_sub_pd(v, _mm256_cvtepi32_pd(row));
    // Every point in the current block, else the one-point sampler takes them.
    const __m128i bx = _mm_srli_epi32(col, BlockCache::kBlockShift), by = _mm_srli_epi32(row, BlockCache::kBlockShift);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(bx, block_x), _mm_cmpeq_epi32(by, block_y));
    if (_mm_movemask_epi8(same) != 0xffff) break;
    // Post index row * stride + col - origin, in 64 bits as the one-point sampler has it.
    const __m256i index = _mm256_sub_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(row), stride), _mm256_cvtepi32_epi64(col)), origin);
    // Each point's two posts in a row are next to each other: one 64-bit load takes both,
    // which is quicker than gathering the four corners one float at a time.
    alignas(32) std::int64_t at[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    const auto pair = [](const float* p) { return _mm_castsi128_ps(_mm_loadu_si64(p)); };
    const auto pairs = [&](const float* p0, const float* p1) {
      return _mm_movelh_ps(pair(p0), pair(p1));
    };
    const float* const q = posts_ + stride_;
    // [z(0) z(0)+1 z(1) z(1)+1] of points 0, 1 and of points 2, 3, split into left and right.
    const __m128 top01 = pairs(posts_ + at[0], posts_ + at[1]), top23 = pairs(posts_ + at[2], posts_ + at[3]);
    const __m128 bot01 = pairs(q + at[0], q + at[1]), bot23 = pairs(q + at[2], q + at[3]);
    const __m256d z00 = _mm256_cvtps_pd(_mm_shuffle_ps(top01, top23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256d z10 = _mm256_cvtps_pd(_mm_shuffle_ps(top01, top23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256d z01 = _mm256_cvtps_pd(_mm_shuffle_ps(bot01, bot23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256d z11 = _mm256_cvtps_pd(_mm_shuffle_ps(bot01, bot23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256d upper = _mm256_add_pd(z00, _mm256_mul_pd(fx, _mm256_sub_pd(z10, z00)));
    const __m256d lower = _mm256_add_pd(z01, _mm256_mul_pd(fx, _mm256_sub_pd(z11, z01)));
    const __m256d e = _mm256_add_pd(upper, _mm256_mul_pd(fy, _mm256_sub_pd(lower, upper)));
    if (_mm256_movemask_pd(_mm256_cmp_pd(e, e, _CMP_UNORD_Q)) != 0) break;
    _mm_storeu_ps(elevation_m + g, _mm256_cvtpd_ps(e));
    k = g + 4;
  }
  return k;
}

// GCC's 512-bit intrinsics start some results from a deliberately undefined vector, which
// its own uninitialised-use warning takes for a fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) std::size_t BilinearSampler::at_eights_avx512(const double* x, const double* y,
                                                                                 std::size_t count, float* elevation_m) {
  if (posts_ == nullptr || count < 8) return 0;
  const __m512d i0 = _mm512_set1_pd(inverse_[0]), i1 = _mm512_set1_pd(inverse_[1]), i2 = _mm512_set1_pd(inverse_[2]);
  const __m512d i3 = _mm512_set1_pd(inverse_[3]), i4 = _mm512_set1_pd(inverse_[4]), i5 = _mm512_set1_pd(inverse_[5]);
  const __m512d width = _mm512_set1_pd(width_), height = _mm512_set1_pd(height_);
  const __m512d zero = _mm512_setzero_pd(), half = _mm512_set1_pd(0.5);
  const __m256i block_x = _mm256_set1_epi32(block_x_), block_y = _mm256_set1_epi32(block_y_);
  const __m512i stride = _mm512_set1_epi64(stride_), origin = _mm512_set1_epi64(origin_);
  const float* const below = posts_ + stride_;
  // As the fours: groups of eight from the first point on, the last few with the last eight.
  std::size_t k = 0;
  while (k < count) {
    const std::size_t g = k + 8 <= count ? k : count - 8;
    const __m512d xs = _mm512_loadu_pd(x + g), ys = _mm512_loadu_pd(y + g);
    const __m512d px = _mm512_add_pd(_mm512_add_pd(i0, _mm512_mul_pd(i1, xs)), _mm512_mul_pd(i2, ys));
    const __m512d py = _mm512_add_pd(_mm512_add_pd(i3, _mm512_mul_pd(i4, xs)), _mm512_mul_pd(i5, ys));
    const __mmask8 inside = _mm512_cmp_pd_mask(_mm512_mul_pd(px, _mm512_sub_pd(width, px)), zero, _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(_mm512_mul_pd(py, _mm512_sub_pd(height, py)), zero, _CMP_GE_OQ);
    if (inside != 0xff) break;
    const __m512d u = _mm512_add_pd(px, half), v = _mm512_add_pd(py, half);
    const __m256i col = _mm512_cvttpd_epi32(u), row = _mm512_cvttpd_epi32(v);
    const __m512d fx = _mm512_sub_pd(u, _mm512_cvtepi32_pd(col));
    const __m512d fy = _mm512_sub_pd(v, _mm512_cvtepi32_pd(row));
    const __m256i bx = _mm256_srli_epi32(col, BlockCache::kBlockShift), by = _mm256_srli_epi32(row, BlockCache::kBlockShift);
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(bx, block_x), _mm256_cmpeq_epi32(by, block_y));
    if (_mm256_movemask_epi8(same) != -1) break;
    const __m512i index = _mm512_sub_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(row), stride), _mm512_cvtepi32_epi64(col)), origin);
    // Both posts of a row at once, as 64 bits: the left one in the low half.
    const __m512i upper_pairs = _mm512_i64gather_epi64(index, posts_, 4);
    const __m512i lower_pairs = _mm512_i64gather_epi64(index, below, 4);
    const __m512d z00 = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(upper_pairs)));
    const __m512d z10 = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(upper_pairs, 32))));
    const __m512d z01 = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(lower_pairs)));
    const __m512d z11 = _mm512_cvtps_pd(_mm256_castsi256_ps(_mm512_cvtepi64_epi32(_mm512_srli_epi64(lower_pairs, 32))));
    const __m512d upper = _mm512_add_pd(z00, _mm512_mul_pd(fx, _mm512_sub_pd(z10, z00)));
    const __m512d lower = _mm512_add_pd(z01, _mm512_mul_pd(fx, _mm512_sub_pd(z11, z01)));
    const __m512d e = _mm512_add_pd(upper, _mm512_mul_pd(fy, _mm512_sub_pd(lower, upper)));
    if (_mm512_cmp_pd_mask(e, e, _CMP_UNORD_Q) != 0) break;
    _mm256_storeu_ps(elevation_m + g, _mm512_cvtpd_ps(e));
    k = g + 8;
  }
  return k;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::size_t BilinearSampler::at_many(const double* x, const double* y, std::size_t count, float* elevation_m,
                                     Width width) {
  const bool eight = width == Width::automatic ? has_avx512() : width == Width::eight;
  const bool four = eight || (width == Width::automatic ? has_avx2() : width == Width::four);
  std::size_t k = 0;
  while (k < count) {
    if (eight && (k += at_eights_avx512(x + k, y + k, count - k, elevation_m + k)) == count) break;
    if (four && (k += at_fours_avx2(x + k, y + k, count - k, elevation_m + k)) == count) break;
    // One point (which also moves to its block): the first of a group the vectors cannot take.
    double elevation = 0;
    if (at(x[k], y[k], elevation) != SampleStatus::ok) return k;
    elevation_m[k] = static_cast<float>(elevation);
    ++k;
  }
  return count;
}

}  // namespace vtprop::terrain_detail

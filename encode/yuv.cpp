#include "yuv.hpp"

#include <sched.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace yuv {

namespace {

// BT.601 in the studio range, in 16 fractional bits: Y from 16 to 235, U and V from 16 to 240.
constexpr int yr = 16829, yg = 33039, yb = 6416;
constexpr int ur = -9714, ug = -19070, ub = 28784;
constexpr int vr = 28784, vg = -24103, vb = -4681;
constexpr int y_offset = (16 << 16) + (1 << 15);
// U and V are taken of the sums of four pixels: two more fractional bits.
constexpr int c_offset = (128 << 18) + (1 << 17);

int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// A pair of pixel rows from row y on, and the rows of the planes it gives.
struct RowPair {
    const std::uint8_t* top;
    const std::uint8_t* bottom;
    std::uint8_t *y_top, *y_bottom, *u, *v;
    RowPair(const std::uint8_t* rgba, int width, int y, const std::array<std::uint8_t*, 3>& planes,
            const std::array<int, 3>& strides)
        : top(rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4),
          bottom(top + static_cast<std::size_t>(width) * 4),
          y_top(planes[0] + static_cast<std::size_t>(y) * strides[0]),
          y_bottom(y_top + strides[0]),
          u(planes[1] + static_cast<std::size_t>(y / 2) * strides[1]),
          v(planes[2] + static_cast<std::size_t>(y / 2) * strides[2]) {}
};

// Rows y0 to y1 of columns from pair x0 on (x0 and the row numbers even), one pixel at a time.
void convert_plain(const std::uint8_t* rgba, int width, int x0, int y0, int y1,
                   const std::array<std::uint8_t*, 3>& planes, const std::array<int, 3>& strides) {
    const int half = width / 2;
    for (int y = y0; y < y1; y += 2) {
        const RowPair r(rgba, width, y, planes, strides);
        std::uint8_t *ya = r.y_top, *yb2 = r.y_bottom, *u = r.u, *v = r.v;
        for (int x = x0; x < half; ++x) {
            const std::uint8_t* p = r.top + 8 * x;
            const std::uint8_t* q = r.bottom + 8 * x;
            const int r0 = p[0], g0 = p[1], b0 = p[2], r1 = p[4], g1 = p[5], b1 = p[6];
            const int r2 = q[0], g2 = q[1], b2 = q[2], r3 = q[4], g3 = q[5], b3 = q[6];
            ya[2 * x] = static_cast<std::uint8_t>((yr * r0 + yg * g0 + yb * b0 + y_offset) >> 16);
            ya[2 * x + 1] = static_cast<std::uint8_t>((yr * r1 + yg * g1 + yb * b1 + y_offset) >> 16);
            yb2[2 * x] = static_cast<std::uint8_t>((yr * r2 + yg * g2 + yb * b2 + y_offset) >> 16);
            yb2[2 * x + 1] = static_cast<std::uint8_t>((yr * r3 + yg * g3 + yb * b3 + y_offset) >> 16);
            const int r = r0 + r1 + r2 + r3, g = g0 + g1 + g2 + g3, bl = b0 + b1 + b2 + b3;
            u[x] = static_cast<std::uint8_t>((ur * r + ug * g + ub * bl + c_offset) >> 18);
            v[x] = static_cast<std::uint8_t>((vr * r + vg * g + vb * bl + c_offset) >> 18);
        }
    }
}

#if defined(__x86_64__)
// 16 pixels of two rows at a time, in the same integer arithmetic as above. A pixel's 32 bits
// are split into the 16-bit pairs (r, b) and (g, a), which the multiply-add instruction weighs
// and sums; the weight of g for Y does not fit in 16 bits and is taken as 65536 less, with the
// 65536 g added back as a shift.
__attribute__((target("avx2"), always_inline)) inline __m256i luma(__m256i rb, __m256i ga) {
    const __m256i s = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(rb, _mm256_set1_epi32((yb << 16) | yr)),
                         _mm256_madd_epi16(ga, _mm256_set1_epi32((yg - 65536) & 0xffff))),  // yg - 65536 for g, 0 for a
        _mm256_add_epi32(_mm256_slli_epi32(ga, 16), _mm256_set1_epi32(y_offset)));
    return _mm256_srli_epi32(s, 16);
}

__attribute__((target("avx2"))) int convert_avx2(const std::uint8_t* rgba, int width, int y0, int y1,
                                                   const std::array<std::uint8_t*, 3>& planes,
                                                   const std::array<int, 3>& strides) {
    const int blocks = width / 16;
    const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
    const __m256i u_rb = _mm256_set1_epi32((ub << 16) | (ur & 0xffff));
    const __m256i u_ga = _mm256_set1_epi32(ug & 0xffff);
    const __m256i v_rb = _mm256_set1_epi32((vb << 16) | (vr & 0xffff));
    const __m256i v_ga = _mm256_set1_epi32(vg & 0xffff);
    const __m256i c_add = _mm256_set1_epi32(c_offset);
    for (int y = y0; y < y1; y += 2) {
        const RowPair r(rgba, width, y, planes, strides);
        std::uint8_t *ya = r.y_top, *yb2 = r.y_bottom, *u = r.u, *v = r.v;
        for (int i = 0; i < blocks; ++i) {
            const auto* pa = reinterpret_cast<const __m256i*>(r.top + 64 * static_cast<std::size_t>(i));
            const auto* pb = reinterpret_cast<const __m256i*>(r.bottom + 64 * static_cast<std::size_t>(i));
            const __m256i a0 = _mm256_loadu_si256(pa), a1 = _mm256_loadu_si256(pa + 1);
            const __m256i b0 = _mm256_loadu_si256(pb), b1 = _mm256_loadu_si256(pb + 1);
            const __m256i rb_a0 = _mm256_and_si256(a0, low_bytes), ga_a0 = _mm256_and_si256(_mm256_srli_epi32(a0, 8), low_bytes);
            const __m256i rb_a1 = _mm256_and_si256(a1, low_bytes), ga_a1 = _mm256_and_si256(_mm256_srli_epi32(a1, 8), low_bytes);
            const __m256i rb_b0 = _mm256_and_si256(b0, low_bytes), ga_b0 = _mm256_and_si256(_mm256_srli_epi32(b0, 8), low_bytes);
            const __m256i rb_b1 = _mm256_and_si256(b1, low_bytes), ga_b1 = _mm256_and_si256(_mm256_srli_epi32(b1, 8), low_bytes);

            // Y: to 16 bits in pixel order, then to bytes, row a in the low half, row b in the high.
            const __m256i ya16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(luma(rb_a0, ga_a0), luma(rb_a1, ga_a1)), 0xd8);
            const __m256i yb16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(luma(rb_b0, ga_b0), luma(rb_b1, ga_b1)), 0xd8);
            const __m256i y8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(ya16, yb16), 0xd8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ya + 16 * i), _mm256_castsi256_si128(y8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yb2 + 16 * i), _mm256_extracti128_si256(y8, 1));

            // The sums of each 2x2 block, the pairs of 16-bit sums added as 32 bits (at most
            // 1020 each, no carry), in block order.
            const __m256i rb = _mm256_permute4x64_epi64(
                _mm256_hadd_epi32(_mm256_add_epi32(rb_a0, rb_b0), _mm256_add_epi32(rb_a1, rb_b1)), 0xd8);
            const __m256i ga = _mm256_permute4x64_epi64(
                _mm256_hadd_epi32(_mm256_add_epi32(ga_a0, ga_b0), _mm256_add_epi32(ga_a1, ga_b1)), 0xd8);
            const __m256i u32 = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rb, u_rb), _mm256_madd_epi16(ga, u_ga)), c_add), 18);
            const __m256i v32 = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rb, v_rb), _mm256_madd_epi16(ga, v_ga)), c_add), 18);
            // U in the low half, V in the high, as 8 bytes each.
            const __m256i uv16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(u32, v32), 0xd8);
            const __m256i uv8 = _mm256_packus_epi16(uv16, uv16);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 8 * i), _mm256_castsi256_si128(uv8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 8 * i), _mm256_extracti128_si256(uv8, 1));
        }
    }
    return blocks * 8;
}
#endif

}  // namespace

void convert_rows_plain(const std::uint8_t* rgba, int width, int y0, int y1, const std::array<std::uint8_t*, 3>& planes,
                        const std::array<int, 3>& strides) {
    convert_plain(rgba, width, 0, y0, y1, planes, strides);
}

void convert_rows(const std::uint8_t* rgba, int width, int y0, int y1, const std::array<std::uint8_t*, 3>& planes,
                  const std::array<int, 3>& strides) {
    int done = 0;  // column pairs converted
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) done = convert_avx2(rgba, width, y0, y1, planes, strides);
#endif
    if (done < width / 2) convert_plain(rgba, width, done, y0, y1, planes, strides);
}

Converter::Converter(int bands) {
    if (bands <= 0) bands = std::clamp(processors() / 2, 1, 4);
    for (int i = 1; i < bands; ++i) helpers_.emplace_back([this, i] { run(i); });
}

Converter::~Converter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& t : helpers_) t.join();
}

void Converter::convert_band(int band) {
    // Bands of whole row pairs.
    const int pairs = height_ / 2, n = bands();
    const int from = 2 * (pairs * band / n), to = 2 * (pairs * (band + 1) / n);
    if (from < to) convert_rows(rgba_, width_, from, to, planes_, strides_);
}

void Converter::convert(const std::uint8_t* rgba, int width, int height, const std::array<std::uint8_t*, 3>& planes,
                        const std::array<int, 3>& strides) {
    {
        std::lock_guard lock(mutex_);
        rgba_ = rgba;
        width_ = width;
        height_ = height;
        planes_ = planes;
        strides_ = strides;
        pending_ = static_cast<int>(helpers_.size());
        ++generation_;
    }
    changed_.notify_all();
    convert_band(0);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
}

void Converter::run(int band) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        lock.unlock();
        convert_band(band);
        lock.lock();
        if (--pending_ == 0) changed_.notify_all();
    }
}

}  // namespace yuv

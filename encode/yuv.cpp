#include "yuv.hpp"

#include <sched.h>

#include <algorithm>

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

}  // namespace

// Vectorised where the processor has the wider registers; the result is the same.
__attribute__((target_clones("avx2", "default"), optimize("O3"))) void convert_rows(
    const std::uint8_t* rgba, int width, int y0, int y1, const std::array<std::uint8_t*, 3>& planes,
    const std::array<int, 3>& strides) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const int half = width / 2;
    for (int y = y0; y < y1; y += 2) {
        const std::uint8_t* __restrict a = rgba + static_cast<std::size_t>(y) * row;
        const std::uint8_t* __restrict b = a + row;
        std::uint8_t* __restrict ya = planes[0] + static_cast<std::size_t>(y) * strides[0];
        std::uint8_t* __restrict yb2 = ya + strides[0];
        std::uint8_t* __restrict u = planes[1] + static_cast<std::size_t>(y / 2) * strides[1];
        std::uint8_t* __restrict v = planes[2] + static_cast<std::size_t>(y / 2) * strides[2];
        for (int x = 0; x < half; ++x) {
            const std::uint8_t* p = a + 8 * x;
            const std::uint8_t* q = b + 8 * x;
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

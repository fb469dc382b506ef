#include "ZembrakCameraAPI/imaging/internal/ThermalUtil_impl.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/ConvertThreadPool.h"
#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"
#include "ZembrakCameraAPI/imaging/internal/ThermalPaletteTable.h"
#include "platform/ByteOrder.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

namespace {

uint16_t SampleAt(const unsigned char* src, int64_t index) {
    return platform::LoadBE16(src + 2 * index);
}

struct Range {
    uint16_t minimum = 65535;
    uint16_t maximum = 0;
};

// The samples' range over [begin, end).
Range RangeOf(const unsigned char* src, std::size_t begin, std::size_t end) {
    Range r;
    std::size_t i = begin;
#if defined(__SSE2__)
    // Eight samples at a time: swap the bytes of each, then compare as signed values offset by 0x8000
    // (SSE2 has no unsigned 16-bit minimum).
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i lo = _mm_set1_epi16(0x7FFF);
    __m128i hi = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 8 <= end; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i v = _mm_xor_si128(_mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8)), bias);
        lo = _mm_min_epi16(lo, v);
        hi = _mm_max_epi16(hi, v);
    }
    alignas(16) int16_t los[8];
    alignas(16) int16_t his[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(los), _mm_xor_si128(lo, bias));
    _mm_store_si128(reinterpret_cast<__m128i*>(his), _mm_xor_si128(hi, bias));
    for (int k = 0; k < 8; ++k) {
        r.minimum = std::min(r.minimum, static_cast<uint16_t>(los[k]));
        r.maximum = std::max(r.maximum, static_cast<uint16_t>(his[k]));
    }
#endif
    for (; i < end; ++i) {
        const uint16_t sample = SampleAt(src, static_cast<int64_t>(i));
        r.minimum = std::min(r.minimum, sample);
        r.maximum = std::max(r.maximum, sample);
    }
    return r;
}

// The palette index of a sample `offset` above the minimum.
int IndexOf(uint32_t offset, float scale, int top) {
    const float value = static_cast<float>(offset) * scale;
    return std::clamp(static_cast<int>(value), 0, top);
}

// An RGBa8 pixel as the four bytes appear in memory.
uint32_t PixelOf(std::span<const uint8_t> colors, int index) {
    const uint8_t bytes[4] = {colors[3 * static_cast<std::size_t>(index)],
                              colors[3 * static_cast<std::size_t>(index) + 1],
                              colors[3 * static_cast<std::size_t>(index) + 2], 255};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
}

void Split(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn) {
    ConvertThreadPool::Instance().Split(ConvertWork::Computes, count, count, 1024, fn);
}

}  // namespace

Error ThermalUtil_impl::ApplyColorMap(Image* src, Image* dst, ThermalColorMap map) {
    if (src == nullptr || dst == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (src->pixel_format != THERMAL16) {
        return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    // Everything below is refused before the destination is touched. The destination is re-created
    // before the samples are read, so it must not be the source.
    if (ThermalPaletteTable::Find(map) == nullptr || src == dst || src->width < 0 || src->height < 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const int64_t pixels = int64_t{src->width} * src->height;
    if (static_cast<int64_t>(src->DataBytes().size()) < pixels * 2) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    // The RGBa8 result needs 32 bits per pixel, which the record's 32-bit size must still describe.
    if (pixels > std::numeric_limits<int32_t>::max() / 32) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (!ImageDestination::Prepare(*dst, src->width, src->height, RGBa8)) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    return ConvertThermal16ToRGBa8(src->width, src->height, src->data, dst->data, map);
}

Error ThermalUtil_impl::ConvertThermal16ToRGBa8(int width, int height, const unsigned char* src,
                                                unsigned char* dst, ThermalColorMap map) {
    const int64_t count = int64_t{width} * height;
    if (count <= 0) {
        return ZBK_OK;
    }
    const auto pixels = static_cast<std::size_t>(count);
    // The palette decides whether the map is a lookup: each keeps its own record of whether splitting pays.
    const ConvertThreadPool::KindScope kind({static_cast<uint64_t>(THERMAL16), static_cast<uint64_t>(map)});

    Range range;
    platform::Mutex rangeLock(platform::LockLevel::ThermalRange);
    Split(pixels, [&](std::size_t begin, std::size_t end) {
        const Range part = RangeOf(src, begin, end);
        const platform::MutexLock lock(rangeLock);
        range.minimum = std::min(range.minimum, part.minimum);
        range.maximum = std::max(range.maximum, part.maximum);
    });
    MapOverRange(pixels, src, dst, map, range.minimum, range.maximum);
    return ZBK_OK;
}

void ThermalUtil_impl::MapOverRange(std::size_t pixels, const unsigned char* src, unsigned char* dst,
                                    ThermalColorMap map, uint16_t minimum, uint16_t maximum) {
    const auto colors = ThermalPaletteTable::Find(map)->colors;
    const int top = static_cast<int>(colors.size() / 3) - 1;
    // A flat image would divide by zero; it maps to the palette's first colour.
    const float scale =
        maximum > minimum ? static_cast<float>(top) / static_cast<float>(maximum - minimum) : 0.0f;
    // The range was read in an earlier pass; a sample outside it (the source was written in between)
    // takes the nearer end colour rather than an index past the table.
    const auto offsetOf = [minimum, maximum](uint16_t sample) {
        return static_cast<uint32_t>(std::clamp(sample, minimum, maximum) - minimum);
    };

    // Each sample value in the range maps to one pixel: a table of them turns the per-pixel work into a
    // lookup, unless the range holds more values than the image has pixels.
    const std::size_t values = static_cast<std::size_t>(maximum - minimum) + 1;
    std::vector<uint32_t> table;
    if (values <= pixels) {
        table.resize(values);
        for (std::size_t v = 0; v < values; ++v) {
            table[v] = PixelOf(colors, IndexOf(static_cast<uint32_t>(v), scale, top));
        }
    }
    Split(pixels, [&](std::size_t begin, std::size_t end) {
        unsigned char* out = dst + 4 * begin;
        if (table.empty()) {
            for (std::size_t i = begin; i < end; ++i, out += 4) {
                const uint32_t pixel =
                    PixelOf(colors, IndexOf(offsetOf(SampleAt(src, static_cast<int64_t>(i))), scale, top));
                std::memcpy(out, &pixel, sizeof pixel);
            }
            return;
        }
        const uint32_t* lookup = table.data();
        for (std::size_t i = begin; i < end; ++i, out += 4) {
            std::memcpy(out, &lookup[offsetOf(SampleAt(src, static_cast<int64_t>(i)))], 4);
        }
    });
}

}  // namespace zembrak::CameraAPI

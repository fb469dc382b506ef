// Access units from cameras: Annex-B / length-prefixed / bare normalisation, NAL listing, the
// parameter-set cache, the retry unit and stream splitting, for both codecs. Every unit found must lie
// inside its buffer, and normalisation must always leave a delimiter as the first unit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

using namespace zembrak::CameraAPI::H264AccessUnit;

namespace {

void CheckUnits(std::span<const uint8_t> buffer, const std::vector<NALUnit>& units) {
    std::size_t previousEnd = 0;
    for (const NALUnit& u : units) {
        if (u.begin >= u.end || u.end > buffer.size() || u.startCodePos + u.startCodeLength != u.begin ||
            u.startCodePos < previousEnd) {
            __builtin_trap();
        }
        previousEnd = u.end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const Codec codec = (data[0] & 1) ? Codec::H265 : Codec::H264;
    const std::span<const uint8_t> input(data + 1, size - 1);

    std::vector<uint8_t> normalised;
    Normalise(codec, input, normalised);
    const std::vector<NALUnit> units = ListNALUnits(codec, normalised);
    CheckUnits(normalised, units);
    const int delimiter = codec == Codec::H264 ? 9 : 35;
    // Zero bytes may lead the first start code (leading_zero_8bits), so only the type is fixed.
    if (units.empty() || units[0].type != delimiter) {
        __builtin_trap();
    }
    const std::vector<NALUnit> raw = ListNALUnits(codec, input);
    if (!raw.empty() && raw[0].startCodeLength != 0) {
        CheckUnits(input, raw);
    }

    static ParameterSetCache cache;
    if (cache.sps.size() + cache.pps.size() > 200) {
        cache.Clear();
    }
    CacheParameterSets(normalised, cache);
    for (const auto& [id, bytes] : cache.sps) {
        if (id > 31 || bytes.size() < 5) {
            __builtin_trap();
        }
    }
    for (const auto& [id, bytes] : cache.pps) {
        if (id > 255 || bytes.size() < 5) {
            __builtin_trap();
        }
    }
    std::vector<uint8_t> retry;
    if (BuildRetryUnit(normalised, cache, retry) && retry.size() < normalised.size()) {
        __builtin_trap();
    }
    FirstVCLType(normalised);
    FirstH265VCLType(normalised);

    std::size_t covered = 0;
    for (std::span<const uint8_t> au : SplitStream(codec, input)) {
        if (au.data() < input.data() || au.data() + au.size() > input.data() + input.size()) {
            __builtin_trap();
        }
        covered += au.size();
    }
    if (covered > input.size()) {
        __builtin_trap();
    }
    return 0;
}

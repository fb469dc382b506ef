#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zembrak::CameraAPI::H264AccessUnit {

// Cameras hand over one access unit per image, as an Annex-B byte stream, as NAL units behind 4- or
// 2-byte big-endian lengths, or as one bare NAL unit. These pure functions bring every form into Annex-B
// with an access-unit delimiter in front, list the NAL units, keep the latest parameter sets and rebuild
// a unit for the decoder's one-time retry. Every input is untrusted: positions are checked against the
// buffer, never taken on faith.

enum class Codec { H264, H265 };

struct NALUnit {
    std::size_t startCodePos = 0;
    // 3 or 4; 0 for a buffer without start codes.
    std::size_t startCodeLength = 0;
    std::size_t begin = 0;
    // Exclusive.
    std::size_t end = 0;
    // H.264: low five bits of the first byte; H.265: (first byte >> 1) & 0x3F.
    int type = 0;
};

// Latest SPS (id 0..31) and PPS (id 0..255), each stored as 00 00 00 01 + NAL unit; ascending ids.
struct ParameterSetCache {
    std::map<uint32_t, std::vector<uint8_t>> sps;
    std::map<uint32_t, std::vector<uint8_t>> pps;
    void Clear() {
        sps.clear();
        pps.clear();
    }
};

// The NAL type of a header starting at `header` (which must hold at least one byte).
int NALType(Codec codec, uint8_t firstHeaderByte);

// Replaces `out` with the Annex-B form of `input`, access-unit delimiter included.
void Normalise(Codec codec, std::span<const uint8_t> input, std::vector<uint8_t>& out);

// Splits an Annex-B buffer at 3- and 4-byte start codes. Bytes before the first start code are ignored
// and empty units dropped; a buffer shorter than 3 bytes, or without a start code, is one unit.
std::vector<NALUnit> ListNALUnits(Codec codec, std::span<const uint8_t> buffer);

// Why a parameter set was not cached; the caller turns it into its log line.
struct CacheWarning {
    enum Kind { Oversized, BadId } kind;
    // Oversized: the unit's size; BadId: the NAL type.
    uint32_t value;
};

// Updates the caches from the SPS and PPS units of an H.264 access unit and returns the units it skipped.
std::vector<CacheWarning> CacheParameterSets(std::span<const uint8_t> buffer, ParameterSetCache& cache);

// Fills `retry` with the leading delimiter, every cached SPS and PPS, then the rest of the access unit;
// false (and `retry` untouched) when no SPS or no PPS is available at all.
bool BuildRetryUnit(std::span<const uint8_t> buffer, const ParameterSetCache& cache,
                    std::vector<uint8_t>& retry);

// The type of the first VCL unit (H.264 types 1 to 5), or -1 when there is none.
int FirstVCLType(std::span<const uint8_t> buffer);

// The first H.265 VCL unit for classification: top bit clear, temporal id + 1 non-zero and type <= 31;
// -1 when there is none.
int FirstH265VCLType(std::span<const uint8_t> buffer);

// Splits a whole Annex-B elementary stream into access units (each in Annex-B form, start codes
// included). A unit starts at a delimiter, at parameter sets or SEI that follow a picture, or at a slice
// that opens a new picture.
std::vector<std::span<const uint8_t>> SplitStream(Codec codec, std::span<const uint8_t> stream);

}  // namespace zembrak::CameraAPI::H264AccessUnit

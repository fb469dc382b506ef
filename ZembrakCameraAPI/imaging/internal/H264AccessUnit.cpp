/*
 * Turns camera H.264 and H.265 buffers into Annex-B and answers questions about their NAL units.
 * FindThreeByteCode is the base: ListNALUnits builds on it, and caching, retry building, slice
 * classification and stream splitting all walk the resulting list. The functions keep no state of
 * their own; parameter sets live in the cache the caller passes in. The list holds offsets into
 * the buffer, so it is valid just as long as the buffer stays unchanged.
 */
#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zembrak::CameraAPI::H264AccessUnit {

namespace {

constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};
constexpr std::array<uint8_t, 6> kH264Delimiter = {0, 0, 0, 1, 0x09, 0xF0};
constexpr std::array<uint8_t, 7> kH265Delimiter = {0, 0, 0, 1, 0x46, 0x01, 0x50};
constexpr int kH264DelimiterType = 9;
constexpr int kH265DelimiterType = 35;
constexpr std::size_t kMaxParameterSetBytes = 65536;

// Position of the first 00 00 01 at or after `from`, or the buffer size.
std::size_t FindThreeByteCode(std::span<const uint8_t> b, std::size_t from) {
    for (std::size_t i = from; i + 3 <= b.size(); ++i) {
        if (b[i + 2] > 1) {
            i += 2;  // none of the next two positions can start a code ending here
            continue;
        }
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            return i;
        }
    }
    return b.size();
}

bool HasStartCode(std::span<const uint8_t> b) {
    return FindThreeByteCode(b, 0) != b.size();
}

// Whether a bare first byte reads as a NAL header, which decides against trying length prefixes.
bool LooksLikeNALHeader(Codec codec, uint8_t first) {
    if (codec == Codec::H264) {
        const int type = first & 0x1F;
        return (first & 0x80) == 0 && type >= 1 && type <= 12;
    }
    return (first & 0x80) == 0 && NALType(codec, first) <= 40;
}

// An H.265 header with nuh_temporal_id_plus1 == 0 is invalid, so such a "bare unit" is really a
// length-prefixed one whose (small) length starts with zero bytes.
bool ZeroTemporalId(Codec codec, std::span<const uint8_t> in) {
    return codec == Codec::H265 && in.size() >= 2 && (in[1] & 0x07) == 0;
}

// Whether a unit inside a length-prefixed access unit is plausible; H.264 checks only the type.
bool AcceptsPrefixedUnit(Codec codec, uint8_t first) {
    if (codec == Codec::H264) {
        const int type = first & 0x1F;
        return type >= 1 && type <= 12;
    }
    return LooksLikeNALHeader(codec, first);
}

// Rewrites a length-prefixed buffer with start codes and succeeds when the lengths add up exactly
// to the input size. With 4-byte lengths, 00 00 00 02 65 88 becomes 00 00 00 01 65 88. On failure
// `out` may hold the units copied so far, so the caller has to overwrite it.
bool ParseLengthPrefixed(Codec codec, std::span<const uint8_t> in, std::size_t lengthBytes,
                         std::vector<uint8_t>& out) {
    out.clear();
    std::size_t pos = 0;
    std::size_t units = 0;
    // Strictly more than a prefix must be left, so in[pos] below exists once the prefix is
    // consumed. A shorter tail ends the loop and then fails the pos == in.size() test.
    while (in.size() - pos > lengthBytes) {
        uint64_t length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            length = (length << 8) | in[pos + i];
        }
        pos += lengthBytes;
        // The length is compared with the bytes left rather than added to pos, so a huge value
        // cannot wrap around.
        if (length == 0 || length > in.size() - pos || !AcceptsPrefixedUnit(codec, in[pos])) {
            return false;
        }
        out.insert(out.end(), kStartCode.begin(), kStartCode.end());
        out.insert(out.end(), in.begin() + std::ptrdiff_t(pos), in.begin() + std::ptrdiff_t(pos + length));
        pos += std::size_t(length);
        ++units;
    }
    return pos == in.size() && units > 0;
}

// Reads bits MSB first from an unescaped RBSP.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool Skip(std::size_t n) {
        if (n > Remaining()) {
            return false;
        }
        pos_ += n;
        return true;
    }
    // Reads an unsigned Exp-Golomb number: count the zeros before the first 1, then read as many
    // suffix bits. For 00101 there are two zeros and the suffix 01, giving (4 - 1) + 1 = 4.
    // Running out of bits gives nullopt.
    std::optional<uint64_t> ReadUe() {
        int zeros = 0;
        while (true) {
            if (Remaining() == 0) {
                return std::nullopt;
            }
            if (NextBit() == 1) {
                break;
            }
            // At most 31 zeros are accepted, which keeps results within 32 bits, the largest being
            // 2^32 - 2.
            if (++zeros > 31) {
                return std::nullopt;
            }
        }
        if (std::size_t(zeros) > Remaining()) {
            return std::nullopt;
        }
        uint64_t suffix = 0;
        for (int i = 0; i < zeros; ++i) {
            suffix = (suffix << 1) | NextBit();
        }
        return ((uint64_t(1) << zeros) - 1) + suffix;
    }

private:
    std::size_t Remaining() const { return bytes_.size() * 8 - pos_; }
    // Does no bounds check; callers test Remaining first.
    unsigned NextBit() {
        const unsigned bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return bit;
    }
    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Drops the 03 byte that an encoder inserts after two zero bytes, so 00 00 03 01 becomes 00 00 01.
// Without this, an escape in front of a parameter-set id would shift the bits and yield a wrong
// id. The zero count restarts after a dropped byte.
std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> in) {
    std::vector<uint8_t> out;
    out.reserve(in.size());
    int zeros = 0;
    for (uint8_t byte : in) {
        if (byte == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// Decides whether `u` opens the next access unit. Apart from delimiters, this needs a slice to
// have been seen already, so that parameter sets or SEI in front of a picture stay in the same
// unit as its slices.
bool StartsNewAccessUnit(Codec codec, std::span<const uint8_t> b, const NALUnit& u, bool seenVcl) {
    if (codec == Codec::H264) {
        if (u.type == kH264DelimiterType) {
            return true;
        }
        if (u.type >= 1 && u.type <= 5) {
            // first_mb_in_slice == 0 is the one-bit code "1".
            return seenVcl && u.end - u.begin > 1 && (b[u.begin + 1] & 0x80) != 0;
        }
        return seenVcl && (u.type == 6 || u.type == 7 || u.type == 8 || (u.type >= 13 && u.type <= 18));
    }
    if (u.type == kH265DelimiterType) {
        return true;
    }
    if (u.type <= 31) {
        // H.265 headers take two bytes, so the first-slice flag is the top bit of the third.
        return seenVcl && u.end - u.begin > 2 && (b[u.begin + 2] & 0x80) != 0;
    }
    return seenVcl && (u.type == 32 || u.type == 33 || u.type == 34 || u.type == 39 ||
                       (u.type >= 41 && u.type <= 44) || (u.type >= 48 && u.type <= 55));
}

}  // namespace

int NALType(Codec codec, uint8_t firstHeaderByte) {
    // For example, 0x65 is H.264 type 5, and 0x26 is H.265 type 19.
    return codec == Codec::H264 ? firstHeaderByte & 0x1F : (firstHeaderByte >> 1) & 0x3F;
}

void Normalise(Codec codec, std::span<const uint8_t> input, std::vector<uint8_t>& out) {
    bool done = false;
    if (HasStartCode(input)) {
        // A 4-byte length from 256 to 511 reads 00 00 01 xx, a start code; such an input is taken as
        // length-prefixed when it parses that way exactly to its end.
        if (input[0] != 0 || !ParseLengthPrefixed(codec, input, 4, out)) {
            // A failed parse may have left partial units in `out`; assign replaces them.
            out.assign(input.begin(), input.end());
        }
        done = true;
    } else if (!input.empty() && (!LooksLikeNALHeader(codec, input[0]) || ZeroTemporalId(codec, input))) {
        // Four-byte lengths are tried before two-byte ones, and the second parse clears what the
        // first left behind. 00 02 65 88 has no room for a unit after a 4-byte length, but parses
        // as a 2-byte length of 2.
        done = ParseLengthPrefixed(codec, input, 4, out) || ParseLengthPrefixed(codec, input, 2, out);
    }
    // What fits neither form is treated as one bare NAL unit. Empty input also comes here and ends
    // up as a delimiter followed by a start code.
    if (!done) {
        out.assign(kStartCode.begin(), kStartCode.end());
        out.insert(out.end(), input.begin(), input.end());
    }

    const std::size_t code = FindThreeByteCode(out, 0);
    const std::size_t headerPos = code == out.size() ? 0 : code + 3;
    const int delimiterType = codec == Codec::H264 ? kH264DelimiterType : kH265DelimiterType;
    // An existing leading delimiter is kept, so the unit does not get a second one.
    if (headerPos < out.size() && NALType(codec, out[headerPos]) == delimiterType) {
        return;
    }
    if (codec == Codec::H264) {
        out.insert(out.begin(), kH264Delimiter.begin(), kH264Delimiter.end());
    } else {
        out.insert(out.begin(), kH265Delimiter.begin(), kH265Delimiter.end());
    }
}

std::vector<NALUnit> ListNALUnits(Codec codec, std::span<const uint8_t> b) {
    std::vector<NALUnit> units;
    std::size_t code = b.size() < 3 ? b.size() : FindThreeByteCode(b, 0);
    if (code == b.size()) {
        if (!b.empty()) {
            // The start code length of 0 marks a buffer without start codes; SplitStream and
            // BuildRetryUnit test for it.
            units.push_back({0, 0, 0, b.size(), NALType(codec, b[0])});
        }
        return units;
    }
    while (code < b.size()) {
        NALUnit u;
        // A zero in front of 00 00 01 belongs to the start code. In 00 00 00 01 65 the search
        // finds 1, so startCodePos is 0, the length 4 and begin 4.
        u.startCodePos = (code > 0 && b[code - 1] == 0) ? code - 1 : code;
        u.startCodeLength = code + 3 - u.startCodePos;
        u.begin = code + 3;
        const std::size_t next = FindThreeByteCode(b, u.begin);
        // The zero that the next unit will claim for its 4-byte start code is left out here, so
        // the two units do not overlap.
        u.end = (next < b.size() && next > u.begin && b[next - 1] == 0) ? next - 1 : next;
        if (u.end > u.begin) {
            u.type = NALType(codec, b[u.begin]);
            units.push_back(u);
        }
        code = next;
    }
    return units;
}

std::vector<CacheWarning> CacheParameterSets(std::span<const uint8_t> buffer, ParameterSetCache& cache) {
    std::vector<CacheWarning> warnings;
    for (const NALUnit& u : ListNALUnits(Codec::H264, buffer)) {
        if (u.type != 7 && u.type != 8) {
            continue;
        }
        const std::size_t size = u.end - u.begin;
        if (size > kMaxParameterSetBytes) {
            warnings.push_back({CacheWarning::Oversized, uint32_t(size)});
            continue;
        }
        // Listed units hold at least one byte, so size - 1 cannot wrap. The first byte, the NAL
        // header, is left out.
        const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(buffer.subspan(u.begin + 1, size - 1));
        BitReader bits(rbsp);
        // An SPS carries profile, constraint flags and level before its id.
        std::optional<uint64_t> id;
        // A PPS has its id directly after the header, so nothing is skipped for type 8. An SPS too
        // short for the skip leaves the id empty and is reported as BadId.
        if (u.type == 8 || bits.Skip(24)) {
            id = bits.ReadUe();
        }
        const uint64_t maxId = u.type == 7 ? 31 : 255;
        if (!id || *id > maxId) {
            warnings.push_back({CacheWarning::BadId, uint32_t(u.type)});
            continue;
        }
        // The unit is stored with its escape bytes still in place, ready to be sent again, and
        // replaces an earlier set with the same id. The unescaped copy serves just to read the id.
        std::vector<uint8_t> stored(kStartCode.begin(), kStartCode.end());
        stored.insert(stored.end(), buffer.begin() + std::ptrdiff_t(u.begin),
                      buffer.begin() + std::ptrdiff_t(u.end));
        (u.type == 7 ? cache.sps : cache.pps)[uint32_t(*id)] = std::move(stored);
    }
    return warnings;
}

// `buffer` must not point into `retry`, which is cleared before the buffer is copied.
bool BuildRetryUnit(std::span<const uint8_t> buffer, const ParameterSetCache& cache,
                    std::vector<uint8_t>& retry) {
    const std::vector<NALUnit> units = ListNALUnits(Codec::H264, buffer);
    const auto holds = [&](int type) {
        return std::any_of(units.begin(), units.end(), [&](const NALUnit& u) { return u.type == type; });
    };
    // Either source will do: a set inside this access unit or one in the cache.
    if (!(holds(7) || !cache.sps.empty()) || !(holds(8) || !cache.pps.empty())) {
        return false;
    }
    retry.clear();
    std::size_t rest = 0;
    if (!units.empty() && units[0].startCodePos == 0 && units[0].startCodeLength > 0 &&
        units[0].type == kH264DelimiterType) {
        // A leading delimiter has to stay first, so it is copied ahead of the cached sets and left
        // out of the remainder.
        rest = units[0].end;
        retry.insert(retry.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(rest));
    }
    // SPS go before PPS because a PPS refers to an SPS by id.
    for (const auto& [id, bytes] : cache.sps) {
        retry.insert(retry.end(), bytes.begin(), bytes.end());
    }
    for (const auto& [id, bytes] : cache.pps) {
        retry.insert(retry.end(), bytes.begin(), bytes.end());
    }
    retry.insert(retry.end(), buffer.begin() + std::ptrdiff_t(rest), buffer.end());
    return true;
}

int FirstVCLType(std::span<const uint8_t> buffer) {
    for (const NALUnit& u : ListNALUnits(Codec::H264, buffer)) {
        if (u.type >= 1 && u.type <= 5) {
            return u.type;
        }
    }
    return -1;
}

int FirstH265VCLType(std::span<const uint8_t> buffer) {
    for (const NALUnit& u : ListNALUnits(Codec::H265, buffer)) {
        // The temporal id sits in the second header byte, so a one-byte unit cannot be judged.
        if (u.end - u.begin < 2) {
            continue;
        }
        const uint8_t first = buffer[u.begin];
        const uint8_t second = buffer[u.begin + 1];
        if ((first & 0x80) == 0 && (second & 0x07) != 0 && u.type <= 31) {
            return u.type;
        }
    }
    return -1;
}

// The returned spans point into `stream`, which must outlive them. H.264 types 7, 8, 5, 1 give two
// units, 7 8 5 and 1, when the last slice starts a new picture. A stream without start codes gives
// an empty result.
std::vector<std::span<const uint8_t>> SplitStream(Codec codec, std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> units;
    const std::vector<NALUnit> nals = ListNALUnits(codec, stream);
    if (nals.empty() || nals[0].startCodeLength == 0) {
        return units;
    }
    std::size_t start = nals[0].startCodePos;
    bool seenVcl = false;
    for (const NALUnit& u : nals) {
        // The position test keeps the first NAL unit from closing an empty access unit.
        if (u.startCodePos > start && StartsNewAccessUnit(codec, stream, u, seenVcl)) {
            units.push_back(stream.subspan(start, u.startCodePos - start));
            start = u.startCodePos;
            // Reset before `u` itself is counted below, so a slice that opens the new unit is
            // still recorded as seen.
            seenVcl = false;
        }
        const bool vcl = codec == Codec::H264 ? (u.type >= 1 && u.type <= 5) : u.type <= 31;
        seenVcl = seenVcl || vcl;
    }
    units.push_back(stream.subspan(start));
    return units;
}

}  // namespace zembrak::CameraAPI::H264AccessUnit

// The stateful ZU3 frame reassembly: sequences of units (repeated, missing, short, out of order, of
// several frames, in several formats) cut into transfers of any size, arbitrary bytes in between,
// consumers that requeue, flush and restart, over a small pool of real buffers. Nothing may be written
// outside a buffer and every buffer must be revocable at the end. In the clean mode (well-formed units,
// no unit header cut by a transfer end) each payload byte is a function of its frame, unit and offset,
// so a frame delivered complete must hold exactly those bytes, as long as the stream stayed in step
// (a resync searches the bytes for a header and may take payload for one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gentl/zu3/ZU3FrameAssembler.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "tests/fuzz/FuzzStream.h"

namespace {

namespace ZU3Unit = zembrak::GenTL::ZU3Unit;
using zembrak::GenTL::ZU3FrameAssembler;
using Bytes = std::vector<uint8_t>;

uint8_t PayloadByte(uint64_t frame, uint64_t unit, uint64_t k) {
    return static_cast<uint8_t>(frame * 67 + unit * 29 + k * 5 + 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zembrak::fuzzing::FuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    const bool clean = (mode & 1) != 0;
    ZU3FrameAssembler::Geometry geometry;
    geometry.width = 1 + in.Byte() % 48;
    geometry.height = 1 + in.Byte() % 24;
    geometry.leadingRows = in.Byte() % 3;
    geometry.trailingRows = in.Byte() % 3;
    geometry.unitSize = 17 + in.U16() % 600;
    const uint32_t unitPayload = geometry.unitSize - static_cast<uint32_t>(ZU3Unit::kHeaderSize);
    const uint32_t codes[] = {3, 14, 15, 0, 4, 11};
    static zembrak::fuzzing::FuzzStream stream(false);
    const uint8_t pick = in.Byte();
    stream.Begin(pick, pick >> 4);
    ZU3FrameAssembler assembler(stream);
    assembler.Reset(geometry);
    const uint32_t tagHeight = geometry.height + geometry.leadingRows + geometry.trailingRows;

    const auto check = [&] {
        for (const auto& d : stream.TakeDelivered()) {
            if (d.incomplete) {
                continue;
            }
            if (d.frame.sizeFilled != d.frame.dataSize) {
                __builtin_trap();
            }
            if (!clean || assembler.Resyncs() != 0) {
                continue;
            }
            const uint64_t skip =
                geometry.leadingRows *
                ZU3Unit::RowBytes(geometry.width, static_cast<uint32_t>(d.frame.pixelFormat));
            if (d.bytes.size() != d.frame.dataSize) {
                __builtin_trap();
            }
            for (uint64_t o = 0; o < d.bytes.size(); ++o) {
                const uint64_t t = o + skip;
                if (d.bytes[o] != PayloadByte(d.frame.frameId, t / unitPayload, t % unitPayload)) {
                    __builtin_trap();
                }
            }
        }
    };

    // Stream bytes not yet cut into transfers, and where unit headers start in them.
    Bytes pending;
    std::vector<size_t> headers;
    const auto cut = [&](size_t length) {
        length = std::min(length, pending.size());
        if (clean) {
            // A transfer end inside a unit header is moved in front of it.
            for (const size_t h : headers) {
                if (length > h && length < h + ZU3Unit::kHeaderSize) {
                    length = h > 0 ? h : std::min(pending.size(), h + ZU3Unit::kHeaderSize);
                }
            }
        }
        assembler.Feed(std::span<const uint8_t>(pending).first(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        std::vector<size_t> rest;
        for (const size_t h : headers) {
            if (h >= length) {
                rest.push_back(h - length);
            }
        }
        headers = std::move(rest);
    };

    const auto addUnit = [&](const ZU3Unit::Header& h) {
        const auto header = ZU3Unit::BuildHeader(h);
        headers.push_back(pending.size());
        pending.insert(pending.end(), header.begin(), header.end());
        for (uint64_t k = 0; k < h.payloadLength && k < unitPayload; ++k) {
            pending.push_back(PayloadByte(h.frameId, h.unitIndex, k));
        }
    };

    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {
                ZU3Unit::Header h;
                h.frameId = in.Byte() % 8;
                h.unitIndex = in.Byte();
                const uint8_t length = in.Byte();
                h.payloadLength =
                    static_cast<uint16_t>(length < 200 ? unitPayload : length % (unitPayload + 1));
                uint32_t width = geometry.width;
                uint32_t height = tagHeight;
                if (!clean && (op & 0x10) != 0) {
                    width = in.Byte();
                    height = in.Byte();
                    h.payloadLength = in.U16();
                }
                h.tag = ZU3Unit::MakeTag(width, height, codes[(op >> 5) % 6]);
                addUnit(h);
                break;
            }
            case 3: {
                // A whole frame in order, one of its units left out or sent twice when asked.
                const uint32_t frame = in.Byte() % 8;
                const uint32_t code = (op & 0x10) != 0 ? 14 : 3;
                const uint8_t fault = in.Byte();
                const uint64_t bytes =
                    tagHeight * ZU3Unit::RowBytes(geometry.width, ZU3Unit::FormatForCode(code)->pixelFormat);
                const uint64_t units = (bytes + unitPayload - 1) / unitPayload;
                for (uint64_t j = 0; j < units && j < 256; ++j) {
                    ZU3Unit::Header h;
                    h.frameId = frame;
                    h.unitIndex = static_cast<uint16_t>(j);
                    h.payloadLength =
                        static_cast<uint16_t>(std::min<uint64_t>(unitPayload, bytes - j * unitPayload));
                    h.tag = ZU3Unit::MakeTag(geometry.width, tagHeight, code);
                    if ((fault & 0x80) != 0 && j == fault % units) {
                        if ((fault & 0x40) == 0) {
                            continue;
                        }
                        addUnit(h);
                    }
                    addUnit(h);
                }
                break;
            }
            case 4:
                cut(1 + in.U16() % 4096);
                break;
            case 5:
                if (!clean) {
                    cut(pending.size());
                    const Bytes garbage = in.Bytes(in.U16() % 4096);
                    assembler.Feed(garbage);
                }
                break;
            case 6:
                check();
                if ((op & 0x10) != 0) {
                    stream.FlushAndRequeue();
                }
                break;
            default:
                check();
                cut(pending.size());
                if ((op & 0x10) != 0) {
                    assembler.Abandon();
                } else {
                    assembler.Reset(geometry);
                }
                break;
        }
    }
    cut(pending.size());
    check();
    assembler.Abandon();
    stream.End();
    return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// Integers in a stated byte order in byte buffers, whatever the host's order: every wire format, file
// header and register word goes through these, so that each order is written once and named by its order
// and width (GigE Vision and ZBK are big-endian, USB3 Vision, the stream frame header, BMP and TIFF
// little-endian). Built from single bytes, they need no alignment and the compiler turns them into one
// load or store.
//
// Each comes in two forms: from a pointer, which must have the integer's width behind it, and from a span
// with the integer's offset in it, which the caller has checked against the span's size (like any index).
// The Append forms add the integer's bytes at the end of a vector, for formats written field by field.
namespace zembrak::platform {

namespace byte_order {

// `bytes` is a pointer or a span starting at the integer. Each byte is its own term (no loop), so that the
// compiler sees one whole load or store and emits it as one.
template <bool kBigEndian, typename T, std::size_t... kIndex>
constexpr T LoadEach(const auto& bytes, std::index_sequence<kIndex...>) {
    return static_cast<T>((static_cast<T>(static_cast<T>(bytes[kIndex])
                                          << (8 * (kBigEndian ? sizeof(T) - 1 - kIndex : kIndex))) |
                           ...));
}

template <typename T, bool kBigEndian>
constexpr T Load(const auto& bytes) {
    return LoadEach<kBigEndian, T>(bytes, std::make_index_sequence<sizeof(T)>());
}

template <bool kBigEndian, typename T, std::size_t... kIndex>
constexpr void StoreEach(const auto& bytes, T value, std::index_sequence<kIndex...>) {
    ((bytes[kIndex] = static_cast<uint8_t>(value >> (8 * (kBigEndian ? sizeof(T) - 1 - kIndex : kIndex)))),
     ...);
}

template <typename T, bool kBigEndian>
constexpr void Store(const auto& bytes, T value) {
    StoreEach<kBigEndian>(bytes, value, std::make_index_sequence<sizeof(T)>());
}

template <typename T, bool kBigEndian>
constexpr void Append(std::vector<uint8_t>& out, T value) {
    out.resize(out.size() + sizeof(T));
    Store<T, kBigEndian>(out.data() + out.size() - sizeof(T), value);
}

}  // namespace byte_order

// ---- Big-endian (network order): the most significant byte first ----------------------------------------

constexpr uint16_t LoadBE16(const uint8_t* p) {
    return byte_order::Load<uint16_t, true>(p);
}
constexpr uint32_t LoadBE32(const uint8_t* p) {
    return byte_order::Load<uint32_t, true>(p);
}
constexpr uint64_t LoadBE64(const uint8_t* p) {
    return byte_order::Load<uint64_t, true>(p);
}
constexpr uint16_t LoadBE16(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint16_t, true>(bytes.subspan(offset));
}
constexpr uint32_t LoadBE32(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint32_t, true>(bytes.subspan(offset));
}
constexpr uint64_t LoadBE64(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint64_t, true>(bytes.subspan(offset));
}

constexpr void StoreBE16(uint8_t* p, uint16_t value) {
    byte_order::Store<uint16_t, true>(p, value);
}
constexpr void StoreBE32(uint8_t* p, uint32_t value) {
    byte_order::Store<uint32_t, true>(p, value);
}
constexpr void StoreBE64(uint8_t* p, uint64_t value) {
    byte_order::Store<uint64_t, true>(p, value);
}
constexpr void StoreBE16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
    byte_order::Store<uint16_t, true>(bytes.subspan(offset), value);
}
constexpr void StoreBE32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
    byte_order::Store<uint32_t, true>(bytes.subspan(offset), value);
}
constexpr void StoreBE64(std::span<uint8_t> bytes, std::size_t offset, uint64_t value) {
    byte_order::Store<uint64_t, true>(bytes.subspan(offset), value);
}

constexpr void AppendBE16(std::vector<uint8_t>& out, uint16_t value) {
    byte_order::Append<uint16_t, true>(out, value);
}
constexpr void AppendBE32(std::vector<uint8_t>& out, uint32_t value) {
    byte_order::Append<uint32_t, true>(out, value);
}
constexpr void AppendBE64(std::vector<uint8_t>& out, uint64_t value) {
    byte_order::Append<uint64_t, true>(out, value);
}

// ---- Little-endian: the least significant byte first --------------------------------------------------

constexpr uint16_t LoadLE16(const uint8_t* p) {
    return byte_order::Load<uint16_t, false>(p);
}
constexpr uint32_t LoadLE32(const uint8_t* p) {
    return byte_order::Load<uint32_t, false>(p);
}
constexpr uint64_t LoadLE64(const uint8_t* p) {
    return byte_order::Load<uint64_t, false>(p);
}
constexpr uint16_t LoadLE16(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint16_t, false>(bytes.subspan(offset));
}
constexpr uint32_t LoadLE32(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint32_t, false>(bytes.subspan(offset));
}
constexpr uint64_t LoadLE64(std::span<const uint8_t> bytes, std::size_t offset = 0) {
    return byte_order::Load<uint64_t, false>(bytes.subspan(offset));
}

constexpr void StoreLE16(uint8_t* p, uint16_t value) {
    byte_order::Store<uint16_t, false>(p, value);
}
constexpr void StoreLE32(uint8_t* p, uint32_t value) {
    byte_order::Store<uint32_t, false>(p, value);
}
constexpr void StoreLE64(uint8_t* p, uint64_t value) {
    byte_order::Store<uint64_t, false>(p, value);
}
constexpr void StoreLE16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
    byte_order::Store<uint16_t, false>(bytes.subspan(offset), value);
}
constexpr void StoreLE32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
    byte_order::Store<uint32_t, false>(bytes.subspan(offset), value);
}
constexpr void StoreLE64(std::span<uint8_t> bytes, std::size_t offset, uint64_t value) {
    byte_order::Store<uint64_t, false>(bytes.subspan(offset), value);
}

constexpr void AppendLE16(std::vector<uint8_t>& out, uint16_t value) {
    byte_order::Append<uint16_t, false>(out, value);
}
constexpr void AppendLE32(std::vector<uint8_t>& out, uint32_t value) {
    byte_order::Append<uint32_t, false>(out, value);
}
constexpr void AppendLE64(std::vector<uint8_t>& out, uint64_t value) {
    byte_order::Append<uint64_t, false>(out, value);
}

}  // namespace zembrak::platform

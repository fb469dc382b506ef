#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

namespace zembrak_python {

// A read-only request for the bytes of any object that exports the buffer protocol, held until
// destruction so the exporter cannot resize or free them meanwhile (also while the interpreter lock is
// released around a copy). Construction and destruction need the interpreter lock.
class BufferRequest {
public:
    // Requests shape, strides and format; the exporter's own refusal propagates as its Python error.
    explicit BufferRequest(const pybind11::handle& source);
    ~BufferRequest();

    BufferRequest(const BufferRequest&) = delete;
    BufferRequest& operator=(const BufferRequest&) = delete;

    // Empty buffers and buffers without dimensions count as contiguous; dimensions of extent 0 or 1
    // may carry any stride. Raises ValueError with `message` otherwise.
    void RequireCContiguous(const char* message) const;

    // Item size times item count. Raises ValueError with `itemSizeMessage` for an item size of 0 or
    // less and with `overflowMessage` when the product does not fit in 64 bits.
    uint64_t ByteCount(const char* itemSizeMessage, const char* overflowMessage) const;

    // The first `count` bytes of the buffer; `count` must not exceed what ByteCount returned.
    std::span<const unsigned char> Bytes(uint64_t count) const;

    // Whether the exporter refuses writes; only then may WritableBytes not be used.
    bool ReadOnly() const { return view_.readonly != 0; }
    std::span<unsigned char> WritableBytes(uint64_t count) const;

private:
    uint64_t ItemCount() const;

    Py_buffer view_;
};

}  // namespace zembrak_python

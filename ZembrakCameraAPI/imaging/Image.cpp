#include "ZembrakCameraAPI/Image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ZembrakCameraAPI/PixelFormatUtil.h"

namespace zembrak::CameraAPI {

namespace {

// bpp x width x height / 8, refusing geometry whose bit count does not fit in a signed 32-bit integer:
// such a record could not describe its own buffer in the 32-bit size fields.
uint32_t GeometryByteCount(int width, int height, int bits_per_pixel) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("Image width and height must not be negative");
    }
    const int64_t pixels = int64_t{width} * int64_t{height};
    if (bits_per_pixel != 0 && pixels > std::numeric_limits<int32_t>::max() / bits_per_pixel) {
        throw std::invalid_argument("Image size exceeds the supported maximum");
    }
    return static_cast<uint32_t>(pixels * bits_per_pixel / 8);
}

// A null source has no bytes to give; refused before anything changes.
void RequireSource(const unsigned char* src, std::size_t size) {
    if (src == nullptr && size != 0) {
        throw std::invalid_argument("Image copy source is null");
    }
}

// The record of a new uncompressed frame of this geometry, before its buffers are set: no chunk data,
// no caller-set capacities, nothing known of how it was triggered.
void SetFrameRecord(Image& image, int width, int height, PixelFormat format, int bits) {
    image.bpp = bits;
    image.frame_type = FT_UNKNOWN;
    image.trigger_source = TRIG_UNKNOWN;
    image.chunk_size = 0;
    image.data_capacity = 0;
    image.chunk_capacity = 0;
    image.width = width;
    image.height = height;
    image.pixel_format = format;
    image.payload_type = PT_IMAGE;
}

unsigned char* AllocateBytes(std::size_t size) {
    return new unsigned char[size];
}

void CopyBytes(unsigned char* dst, const unsigned char* src, std::size_t size) {
    // memcpy with a null pointer is undefined even for zero bytes; empty images have null buffers.
    if (size != 0) {
        std::memcpy(dst, src, size);
    }
}

// The valid part of a buffer: its size field, but never more than was allocated, since the size fields
// are public and may have been written directly.
template <typename Byte>
std::span<Byte> ValidBytes(Byte* buffer, uint32_t size, std::size_t allocated) {
    return buffer == nullptr ? std::span<Byte>{}
                             : std::span<Byte>(buffer, std::min<std::size_t>(size, allocated));
}

}  // namespace

Image::Image()
    : width(0),
      height(0),
      bpp(0),
      time_stamp(0),
      frame_num(0),
      frame_type(FT_UNKNOWN),
      trigger_source(TRIG_UNKNOWN),
      chunk_data(nullptr),
      data(nullptr),
      data_size(0),
      chunk_size(0),
      payload_type(PT_UNKNOWN),
      pixel_format(Mono8),
      data_capacity(0),
      chunk_capacity(0),
      data_allocated_(0),
      chunk_allocated_(0) {}

Image::~Image() {
    Release();
}

Image::Image(const Image& other)
    : width(other.width),
      height(other.height),
      bpp(other.bpp),
      time_stamp(other.time_stamp),
      frame_num(other.frame_num),
      frame_type(other.frame_type),
      trigger_source(other.trigger_source),
      chunk_data(nullptr),
      data(nullptr),
      data_size(other.data_size),
      chunk_size(other.chunk_size),
      payload_type(other.payload_type),
      pixel_format(other.pixel_format),
      data_capacity(other.data_capacity),
      chunk_capacity(other.chunk_capacity),
      data_allocated_(0),
      chunk_allocated_(0) {
    // The copy gets allocations of the same real size, so the capacities stay true for it as well.
    if (other.data != nullptr) {
        data = AllocateBytes(other.data_allocated_);
        data_allocated_ = other.data_allocated_;
        const auto bytes = other.DataBytes();
        CopyBytes(data, bytes.data(), bytes.size());
    }
    if (other.chunk_data != nullptr) {
        try {
            chunk_data = AllocateBytes(other.chunk_allocated_);
        } catch (...) {
            FreeData();
            throw;
        }
        chunk_allocated_ = other.chunk_allocated_;
        const auto bytes = other.ChunkBytes();
        CopyBytes(chunk_data, bytes.data(), bytes.size());
    }
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        Image copy(other);
        Swap(copy);
    }
    return *this;
}

Image::Image(Image&& other) noexcept : Image() {
    Swap(other);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        Image taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

void Image::Swap(Image& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(bpp, other.bpp);
    std::swap(time_stamp, other.time_stamp);
    std::swap(frame_num, other.frame_num);
    std::swap(frame_type, other.frame_type);
    std::swap(trigger_source, other.trigger_source);
    std::swap(chunk_data, other.chunk_data);
    std::swap(data, other.data);
    std::swap(data_size, other.data_size);
    std::swap(chunk_size, other.chunk_size);
    std::swap(payload_type, other.payload_type);
    std::swap(pixel_format, other.pixel_format);
    std::swap(data_capacity, other.data_capacity);
    std::swap(chunk_capacity, other.chunk_capacity);
    std::swap(data_allocated_, other.data_allocated_);
    std::swap(chunk_allocated_, other.chunk_allocated_);
}

void Image::FreeData() noexcept {
    delete[] data;
    data = nullptr;
    data_allocated_ = 0;
}

void Image::FreeChunk() noexcept {
    delete[] chunk_data;
    chunk_data = nullptr;
    chunk_allocated_ = 0;
}

void Image::Release() {
    FreeData();
    FreeChunk();
    width = 0;
    height = 0;
    bpp = 0;
    frame_type = FT_UNKNOWN;
    trigger_source = TRIG_UNKNOWN;
    pixel_format = Mono8;
    data_size = 0;
    chunk_size = 0;
    data_capacity = 0;
    chunk_capacity = 0;
}

void Image::Reshape(int new_width, int new_height, PixelFormat new_format, uint32_t byte_count) {
    FreeData();
    FreeChunk();
    SetFrameRecord(*this, new_width, new_height, new_format, PixelFormatUtil::GetBitsPerPixel(new_format));
    // Sizes are set only once their buffer exists, so a failed allocation leaves a consistent record.
    data_size = 0;
    data = AllocateBytes(byte_count);
    data_allocated_ = byte_count;
    data_size = byte_count;
}

bool Image::KeepsBuffers(int new_width, int new_height, PixelFormat new_format, unsigned int new_chunk_size,
                         int bits, uint32_t byte_count) const {
    // The buffers are kept only while they really hold the sizes: a size-based creation or a direct
    // field write may have left smaller ones behind an unchanged geometry.
    return width == new_width && height == new_height && pixel_format == new_format &&
           chunk_size == new_chunk_size && bpp == bits && data != nullptr && data_allocated_ >= byte_count &&
           chunk_allocated_ >= new_chunk_size;
}

void Image::Create(int new_width, int new_height, PixelFormat new_format, unsigned int new_chunk_size) {
    const int bits = PixelFormatUtil::GetBitsPerPixel(new_format);
    const uint32_t byte_count = GeometryByteCount(new_width, new_height, bits);
    if (KeepsBuffers(new_width, new_height, new_format, new_chunk_size, bits, byte_count)) {
        return;
    }
    Reshape(new_width, new_height, new_format, byte_count);
    if (new_chunk_size != 0) {
        chunk_data = AllocateBytes(new_chunk_size);
        chunk_allocated_ = new_chunk_size;
        chunk_size = new_chunk_size;
    }
}

bool Image::CreateOnBlock(int new_width, int new_height, PixelFormat new_format, unsigned int new_chunk_size,
                          std::unique_ptr<unsigned char[]>& block, std::size_t& block_size) {
    const int bits = PixelFormatUtil::GetBitsPerPixel(new_format);
    const uint32_t byte_count = GeometryByteCount(new_width, new_height, bits);
    if (!block || block_size < byte_count) {
        return false;
    }
    const bool keeps = KeepsBuffers(new_width, new_height, new_format, new_chunk_size, bits, byte_count);
    std::unique_ptr<unsigned char[]> chunk;
    if (keeps) {
        if (data_size != byte_count || data_capacity != 0) {
            return false;
        }
    } else if (new_chunk_size != 0) {
        // Taken before anything changes, so that a failed allocation leaves the image and the block as
        // they were.
        chunk.reset(AllocateBytes(new_chunk_size));
    }
    unsigned char* const previous = data;
    const std::size_t previous_size = data_allocated_;
    data = block.release();
    data_allocated_ = block_size;
    block.reset(previous);
    block_size = previous != nullptr ? previous_size : 0;
    if (keeps) {
        return true;
    }
    // What Reshape and Create set, around the block instead of a new buffer.
    FreeChunk();
    SetFrameRecord(*this, new_width, new_height, new_format, bits);
    data_size = byte_count;
    if (chunk) {
        chunk_data = chunk.release();
        chunk_allocated_ = new_chunk_size;
        chunk_size = new_chunk_size;
    }
    return true;
}

void Image::Create(unsigned int new_data_size, unsigned int new_chunk_size, PayloadType new_payload_type) {
    // A buffer whose capacity or allocation is short of `size` is replaced by exactly `size` fresh bytes
    // (and left empty if that allocation throws); one long enough is kept as it is.
    const auto ensure = [this](unsigned char*& bytes, uint32_t& capacity, std::size_t& allocated,
                               uint32_t& used, void (Image::*free)() noexcept, unsigned int size) {
        if (capacity < size || allocated < size) {
            (this->*free)();
            capacity = 0;
            used = 0;
            bytes = AllocateBytes(size);
            allocated = size;
            capacity = size;
        }
    };
    ensure(data, data_capacity, data_allocated_, data_size, &Image::FreeData, new_data_size);
    data_size = new_data_size;
    ensure(chunk_data, chunk_capacity, chunk_allocated_, chunk_size, &Image::FreeChunk, new_chunk_size);
    payload_type = new_payload_type;
    chunk_size = new_chunk_size;
}

void Image::CreateJPEG(int, int, PixelFormat, unsigned int new_data_size, unsigned int new_chunk_size) {
    Create(new_data_size, new_chunk_size, PT_JPEG);
}

void Image::Copy(const unsigned char* src, int new_width, int new_height, PixelFormat new_format) {
    const int bits = PixelFormatUtil::GetBitsPerPixel(new_format);
    const uint32_t byte_count = GeometryByteCount(new_width, new_height, bits);
    RequireSource(src, byte_count);
    if (width != new_width || height != new_height || bpp != bits || data == nullptr ||
        data_allocated_ < byte_count) {
        Reshape(new_width, new_height, new_format, byte_count);
    }
    pixel_format = new_format;
    CopyBytes(data, src, byte_count);
}

void Image::Copy(const unsigned char* src, unsigned int size) {
    RequireSource(src, size);
    if (size > data_allocated_) {
        throw std::length_error("Image copy is larger than the data buffer");
    }
    CopyBytes(data, src, size);
}

void Image::CopyTo(Image* dst) const {
    // Copying an image onto itself would free the source buffer before reading it.
    if (dst == nullptr || dst == this) {
        return;
    }
    if (data_size > data_allocated_ || chunk_size > chunk_allocated_) {
        throw std::length_error("Image sizes exceed its buffers");
    }
    dst->Create(data_size, chunk_size, payload_type);
    CopyBytes(dst->data, data, data_size);
    CopyBytes(dst->chunk_data, chunk_data, chunk_size);
    dst->width = width;
    dst->height = height;
    dst->bpp = bpp;
    dst->frame_num = frame_num;
    dst->frame_type = frame_type;
    dst->trigger_source = trigger_source;
    dst->time_stamp = time_stamp;
    dst->pixel_format = pixel_format;
}

std::span<unsigned char> Image::DataBytes() {
    return ValidBytes(data, data_size, data_allocated_);
}

std::span<const unsigned char> Image::DataBytes() const {
    return ValidBytes(data, data_size, data_allocated_);
}

std::span<unsigned char> Image::ChunkBytes() {
    return ValidBytes(chunk_data, chunk_size, chunk_allocated_);
}

std::span<const unsigned char> Image::ChunkBytes() const {
    return ValidBytes(chunk_data, chunk_size, chunk_allocated_);
}

}  // namespace zembrak::CameraAPI

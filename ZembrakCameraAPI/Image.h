#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The image and frame value of the library: a pixel or payload buffer, an optional chunk buffer and the
// metadata that came with the frame.
//
// The public fields form the record that the Python module and the camera layer read and write directly;
// their order and widths must not change. The image owns both buffers and allocates them only through its
// own operations (new[] / delete[]); never assign another allocation to `data` or `chunk_data`.
//
// Besides the two capacities (which keep their documented meaning: the size a grow-only creation made, 0
// after any other allocation), the image privately tracks the real byte size of each allocation, so that
// no operation writes past a buffer whatever the size fields say. Code that reads or writes the buffers
// should bound itself by DataBytes()/ChunkBytes() or the Allocated*Size() accessors.
//
// Operations other than Convert, Save and Load report no errors. Out-of-range geometry (negative width or
// height, or a byte count that does not fit in a signed 32-bit integer) and a null copy source with bytes
// to copy throw std::invalid_argument, and a copy larger than the buffer throws std::length_error, all
// before anything changes; a failed allocation throws std::bad_alloc.
class ZBK_API Image {
public:
    int32_t width;
    int32_t height;
    // Bits per pixel: bits 16 to 23 of the pixel-format code, set by the geometry-based operations.
    int32_t bpp;
    uint64_t time_stamp;
    uint64_t frame_num;
    FrameType frame_type;
    TriggerSource trigger_source;
    unsigned char* chunk_data;
    unsigned char* data;
    // Bytes of valid payload in `data` / `chunk_data`.
    uint32_t data_size;
    uint32_t chunk_size;
    PayloadType payload_type;
    PixelFormat pixel_format;
    // Bytes the size-based creations allocated; 0 means the buffer is not known to be reusable.
    uint32_t data_capacity;
    uint32_t chunk_capacity;

    Image();
    ~Image();

    // Copies are deep: the new image owns buffers of its own with the same contents and every field of
    // the source. Moves hand the buffers over and leave the source empty.
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    // Frees both buffers and resets the geometry; time stamp, frame number and payload type stay.
    void Release();

    // Geometry-based creation. Does nothing when width, height, format, chunk size and bits per pixel are
    // unchanged and the data buffer already holds the byte count.
    void Create(int width, int height, PixelFormat pixel_format, unsigned int chunk_size);
    // Size-based creation: buffers only grow, the geometry fields stay.
    void Create(unsigned int data_size, unsigned int chunk_size, PayloadType payload_type);
    // Create(data_size, chunk_size, PT_JPEG); width, height and format are not used.
    void CreateJPEG(int width, int height, PixelFormat pixel_format, unsigned int data_size,
                    unsigned int chunk_size);

    // Copies bpp x width x height / 8 bytes from `src`, reshaping the image when the geometry changes.
    void Copy(const unsigned char* src, int width, int height, PixelFormat pixel_format);
    // Copies `size` bytes from `src` into the existing data buffer.
    void Copy(const unsigned char* src, unsigned int size);
    // Deep copy of this image into `dst`; a null `dst` is ignored.
    void CopyTo(Image* dst) const;

    // Converts this image into `dst` in the requested format (implemented with the conversion kernels).
    // ZBK_ERROR_INVALID_ARGUMENT for a null `dst`, `dst` being this image, or a method outside
    // DebayerMethod; ZBK_ERROR_BUFFER_TOO_SMALL, with nothing written, when `dst` keeps a buffer whose
    // data_size was lowered below what the result needs. A filled `dst` has data_size equal to the result.
    Error Convert(Image* dst, PixelFormat pixel_format, DebayerMethod debayer_method) const;

    // Image files. Save(path, format) uses JPEG quality 95. A null path: ZBK_ERROR_INVALID_ARGUMENT.
    Error Save(const char* path, FileFormat format) const;
    Error Save(const char* path, FileFormat format, int jpeg_quality) const;
    // BMP files become pixels: uncompressed (or, at 32 bits, BGRA bit fields) behind a BITMAPINFOHEADER
    // or one of its longer versions; other headers and compressions are ZBK_ERROR_FORMAT_NOT_SUPPORTED.
    // JPEG files are kept compressed (payload type PT_JPEG) for JPEGDecoder, and only bytes that begin a
    // JPEG are taken. Without a format the file's first bytes decide.
    Error Load(const char* path);
    Error Load(const char* path, FileFormat format);

    // Real byte sizes of the current allocations (0 without a buffer).
    std::size_t AllocatedDataSize() const { return data_allocated_; }
    std::size_t AllocatedChunkSize() const { return chunk_allocated_; }

    // The valid bytes of each buffer: data_size (chunk_size) bytes, limited to what was allocated.
    std::span<unsigned char> DataBytes();
    std::span<const unsigned char> DataBytes() const;
    std::span<unsigned char> ChunkBytes();
    std::span<const unsigned char> ChunkBytes() const;

private:
    // The camera layer hands a delivered frame's memory to the image instead of copying the frame.
    friend class Camera_impl;

    // Create(width, height, pixel_format, chunk_size) with `block` (block_size bytes from new[]) as the
    // data buffer, for a frame already written there: its bytes become the image's without a copy. On
    // success `block` and `block_size` hold the data buffer the image had before (null and 0 when none),
    // now the caller's. False, with nothing changed, when the block is smaller than the geometry's bytes
    // or when Create would keep buffers whose sizes the caller chose (a data_size other than the
    // geometry's, or a grow-only capacity): a swapped buffer could not keep those.
    bool CreateOnBlock(int width, int height, PixelFormat pixel_format, unsigned int chunk_size,
                       std::unique_ptr<unsigned char[]>& block, std::size_t& block_size);
    // Create(width, height, pixel_format, chunk_size) keeps both buffers as they are.
    bool KeepsBuffers(int width, int height, PixelFormat pixel_format, unsigned int chunk_size, int bits,
                      uint32_t byte_count) const;
    void FreeData() noexcept;
    void FreeChunk() noexcept;
    // Frees both buffers and sets the record up for a new geometry, allocating the data buffer.
    void Reshape(int width, int height, PixelFormat pixel_format, uint32_t byte_count);
    void Swap(Image& other) noexcept;

    std::size_t data_allocated_;
    std::size_t chunk_allocated_;
};

}  // namespace zembrak::CameraAPI

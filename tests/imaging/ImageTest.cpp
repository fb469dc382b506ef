/*
 * Checks how creating, copying, moving and releasing an Image change its public fields and the
 * buffers behind them. Two kinds of size run through the cases: data_size and chunk_size, which
 * anyone may overwrite, and the allocated sizes reported by AllocatedDataSize and
 * AllocatedChunkSize. Geometry-based creation fits the buffer to the picture and leaves the
 * capacities at 0, while size-based creation records a capacity and keeps the buffer as long as a
 * request fits it. Several cases call one form after the other on the same image, because that
 * order decides whether a buffer is kept. Known byte patterns make a lost, shared or partly copied
 * buffer visible.
 */
#include "ZembrakCameraAPI/Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zembrak::CameraAPI {
namespace {

// Neighbouring bytes differ, so a shifted or partial copy shows up. The values wrap after 255:
// with seed 1, index 254 holds 255 and index 255 holds 0, so long patterns repeat every 256 bytes.
std::vector<unsigned char> Pattern(std::size_t size, unsigned char seed = 1) {
    std::vector<unsigned char> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// A null buffer gives an empty vector whatever the size says, so a missing buffer fails a
// comparison as an ordinary mismatch instead of being read.
std::vector<unsigned char> Contents(const unsigned char* buffer, std::size_t size) {
    return buffer == nullptr ? std::vector<unsigned char>{}
                             : std::vector<unsigned char>(buffer, buffer + size);
}

// An image that has been through a camera-like fill: geometry, chunk data and metadata all set.
Image FilledImage() {
    Image image;
    image.Create(4, 3, RGB8, 8);
    // 4 x 3 pixels of 3 bytes are 36 bytes, which fills the buffer exactly.
    const auto pixels = Pattern(36);
    // Seed 200 gives chunk bytes 200 to 207, which do not occur among the pixel bytes 1 to 36, so
    // mixed-up buffers cannot compare equal.
    const auto chunk = Pattern(8, 200);
    std::memcpy(image.data, pixels.data(), pixels.size());
    std::memcpy(image.chunk_data, chunk.data(), chunk.size());
    image.time_stamp = 123456789;
    image.frame_num = 42;
    // The frame metadata has to follow Create, because a Create that rebuilds the image sets
    // frame_type back to FT_UNKNOWN.
    image.frame_type = FT_IMAGE;
    image.trigger_source = TRIG_HW;
    return image;
}

TEST(ImageRecord, NewImageDefaults) {
    const Image image;
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bpp, 0);
    EXPECT_EQ(image.time_stamp, 0u);
    EXPECT_EQ(image.frame_num, 0u);
    EXPECT_EQ(image.frame_type, FT_UNKNOWN);
    EXPECT_EQ(image.trigger_source, TRIG_UNKNOWN);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.chunk_data, nullptr);
    EXPECT_EQ(image.data_size, 0u);
    EXPECT_EQ(image.chunk_size, 0u);
    EXPECT_EQ(image.payload_type, PT_UNKNOWN);
    // The format already reads Mono8 while bpp is still 0, so the two agree only once a creation
    // has run.
    EXPECT_EQ(image.pixel_format, Mono8);
    EXPECT_EQ(image.data_capacity, 0u);
    EXPECT_EQ(image.chunk_capacity, 0u);
}

TEST(ImageRecord, FieldOrderAndWidthsAreFixed) {
    // The Python module and the camera layer reach these fields by their place in the record.
    const Image image;
    // The parameter must be a reference: a copy would have an address of its own and the
    // difference would mean nothing. Subtracting char pointers gives the distance in bytes.
    const auto offset = [&image](const auto& field) {
        return reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&image);
    };
    EXPECT_EQ(offset(image.width), 0);
    EXPECT_EQ(offset(image.height), 4);
    EXPECT_EQ(offset(image.bpp), 8);
    // The three 4-byte fields end at 12; the 8-byte time stamp is aligned to 8, which leaves 4
    // bytes of padding before it.
    EXPECT_EQ(offset(image.time_stamp), 16);
    EXPECT_EQ(offset(image.frame_num), 24);
    EXPECT_EQ(offset(image.frame_type), 32);
    EXPECT_EQ(offset(image.trigger_source), 36);
    EXPECT_EQ(offset(image.chunk_data), 40);
    // The step from 40 to 48 and then to 56 needs 8-byte pointers, so these numbers hold for
    // 64-bit builds.
    EXPECT_EQ(offset(image.data), 48);
    EXPECT_EQ(offset(image.data_size), 56);
    EXPECT_EQ(offset(image.chunk_size), 60);
    EXPECT_EQ(offset(image.payload_type), 64);
    EXPECT_EQ(offset(image.pixel_format), 68);
    EXPECT_EQ(offset(image.data_capacity), 72);
    EXPECT_EQ(offset(image.chunk_capacity), 76);
}

TEST(ImageCreate, GeometryCreationSetsTheRecord) {
    Image image;
    // Both stamps are set before the creation to show that Create leaves them alone.
    image.time_stamp = 7;
    image.frame_num = 9;
    image.Create(640, 480, Mono8, 16);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_EQ(image.bpp, 8);
    EXPECT_EQ(image.pixel_format, Mono8);
    // 640 * 480 * 8 bits / 8 = 307200 bytes.
    EXPECT_EQ(image.data_size, 307200u);
    EXPECT_NE(image.data, nullptr);
    EXPECT_EQ(image.AllocatedDataSize(), 307200u);
    EXPECT_EQ(image.chunk_size, 16u);
    EXPECT_NE(image.chunk_data, nullptr);
    EXPECT_EQ(image.payload_type, PT_IMAGE);
    // The capacities stay 0 although both buffers exist; they are recorded by size-based creation,
    // not by this form.
    EXPECT_EQ(image.data_capacity, 0u);
    EXPECT_EQ(image.chunk_capacity, 0u);
    EXPECT_EQ(image.time_stamp, 7u);
    EXPECT_EQ(image.frame_num, 9u);
}

// The division by 8 comes last, over the bits of the whole picture and not row by row. 5 x 3 in
// Mono4p is 60 bits and gives 7 bytes, where rounding each 20-bit row down would give 6. A single
// Mono1p pixel gives 0 bytes.
TEST(ImageCreate, ByteCountRoundsTowardZero) {
    struct Case {
        int width, height;
        PixelFormat format;
        uint32_t bytes;
    };
    const Case cases[] = {
        {3, 1, Mono12p, 4}, {1, 1, Mono1p, 0}, {5, 3, Mono4p, 7}, {2, 2, RGB16, 24}, {4, 2, YUV420_NV12, 12},
    };
    for (const auto& c : cases) {
        Image image;
        image.Create(c.width, c.height, c.format, 0);
        EXPECT_EQ(image.data_size, c.bytes) << c.width << "x" << c.height;
        EXPECT_EQ(image.AllocatedDataSize(), c.bytes);
    }
}

// The requested width, height, format and chunk size all equal those of a new image, yet bpp and
// payload_type must still be set. The data pointer is then non-null with a data_size of 0, so a
// non-null pointer alone does not mean there is room for pixels.
TEST(ImageCreate, ZeroGeometryOnNewImageIsNotANoOp) {
    Image image;
    image.Create(0, 0, Mono8, 0);
    EXPECT_EQ(image.bpp, 8);
    EXPECT_EQ(image.payload_type, PT_IMAGE);
    EXPECT_EQ(image.data_size, 0u);
    EXPECT_NE(image.data, nullptr);
}

TEST(ImageCreate, UnchangedGeometryKeepsBufferAndMetadata) {
    Image image;
    image.Create(640, 480, Mono8, 0);
    const unsigned char* buffer = image.data;
    image.data[100] = 0xAB;
    // PT_RAW_DATA differs from the PT_IMAGE that a rebuilding Create stores, so its survival shows
    // that the second call left the record alone.
    image.payload_type = PT_RAW_DATA;
    image.frame_type = FT_IMAGE;
    image.Create(640, 480, Mono8, 0);
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(image.data[100], 0xAB);
    EXPECT_EQ(image.payload_type, PT_RAW_DATA);
    EXPECT_EQ(image.frame_type, FT_IMAGE);
}

// The chunk size counts as part of the request. Going from 48 to 0 rebuilds the image although the
// picture is still 64 x 8, so frame_type is reset, and a chunk size of 0 leaves no chunk buffer.
TEST(ImageCreate, DifferentChunkSizeRecreates) {
    Image image;
    image.Create(64, 8, Mono8, 48);
    image.frame_type = FT_IMAGE;
    image.Create(64, 8, Mono8, 0);
    EXPECT_EQ(image.chunk_size, 0u);
    EXPECT_EQ(image.chunk_data, nullptr);
    EXPECT_NE(image.data, nullptr);
    EXPECT_EQ(image.data_size, 512u);
    EXPECT_EQ(image.frame_type, FT_UNKNOWN);
}

TEST(ImageCreate, SizeBasedCreationOnlyGrows) {
    Image image;
    image.Create(640, 480, Mono8, 0);
    // An odd width that no creation here asked for shows that the size-based form does not touch
    // the geometry.
    image.width = 11;
    // The geometry creation left the capacity at 0, so the first size-based creation allocates anew.
    image.Create(1000, 0, PT_JPEG);
    EXPECT_EQ(image.data_size, 1000u);
    EXPECT_EQ(image.data_capacity, 1000u);
    EXPECT_EQ(image.AllocatedDataSize(), 1000u);
    EXPECT_EQ(image.payload_type, PT_JPEG);
    EXPECT_EQ(image.width, 11);
    EXPECT_EQ(image.pixel_format, Mono8);
    const unsigned char* buffer = image.data;
    image.data[499] = 0x5A;
    // 500 fits the capacity of 1000, so only data_size drops; the buffer and its bytes stay.
    image.Create(500, 0, PT_JPEG);
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(image.data[499], 0x5A);
    EXPECT_EQ(image.data_size, 500u);
    EXPECT_EQ(image.data_capacity, 1000u);
    // 2000 exceeds 1000, so the data buffer grows. The chunk buffer has its own capacity, which
    // goes from 0 to 32 in the same call.
    image.Create(2000, 32, PT_H264);
    EXPECT_EQ(image.data_capacity, 2000u);
    EXPECT_EQ(image.chunk_capacity, 32u);
    EXPECT_EQ(image.chunk_size, 32u);
    EXPECT_NE(image.chunk_data, nullptr);
}

// Unlike a 0 x 0 geometry, a size of 0 already fits the capacity of 0, so data stays null. The
// payload type is stored all the same.
TEST(ImageCreate, SizeZeroAllocatesNothing) {
    Image image;
    image.Create(0u, 0u, PT_RAW_DATA);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.payload_type, PT_RAW_DATA);
}

TEST(ImageCreate, CreateJPEGIgnoresGeometryArguments) {
    Image image;
    image.Create(8, 8, Mono8, 0);
    // Only the payload type and the two sizes take effect; the record still says 8 x 8 Mono8
    // afterwards, so width and height do not describe the JPEG.
    image.CreateJPEG(1920, 1080, RGB8, 5000, 48);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(image.pixel_format, Mono8);
    EXPECT_EQ(image.payload_type, PT_JPEG);
    EXPECT_EQ(image.data_size, 5000u);
    EXPECT_EQ(image.chunk_size, 48u);
    EXPECT_GE(image.AllocatedChunkSize(), 48u);
}

// A size-based creation that shrinks the buffer behind an unchanged geometry must not let a later
// geometry creation or copy keep a buffer too small for that geometry.
TEST(ImageCreate, ShrinkThenGrowReallocates) {
    Image image;
    image.Create(640, 480, Mono8, 0);
    // The capacity is still 0, so 1000 bytes count as growth and replace the 307200-byte buffer,
    // while the geometry fields go on saying 640 x 480 Mono8.
    image.Create(1000, 0, PT_JPEG);
    ASSERT_EQ(image.AllocatedDataSize(), 1000u);

    // The request equals the recorded geometry, so comparing geometry alone would keep the
    // 1000-byte buffer. The allocated size has to be part of the decision.
    image.Create(640, 480, Mono8, 0);
    EXPECT_EQ(image.AllocatedDataSize(), 307200u);
    EXPECT_EQ(image.data_size, 307200u);
    EXPECT_EQ(image.payload_type, PT_IMAGE);

    image.Create(100, 0, PT_JPEG);  // capacity 0 again: shrinks to 100 bytes
    ASSERT_EQ(image.AllocatedDataSize(), 100u);
    const auto pixels = Pattern(307200);
    // Copy writes 307200 bytes, so it must replace the 100-byte buffer before writing.
    image.Copy(pixels.data(), 640, 480, Mono8);
    EXPECT_EQ(image.AllocatedDataSize(), 307200u);
    EXPECT_EQ(Contents(image.data, 307200), pixels);
}

TEST(ImageCreate, ChunkSizeWrittenWithoutBufferIsNotTrusted) {
    Image image;
    image.Create(4, 4, Mono8, 0);
    image.chunk_size = 48;  // as a direct field write would
    // The request matches the chunk_size field, but no chunk buffer exists. The allocation must
    // decide, or chunk_data would stay null with a size of 48.
    image.Create(4, 4, Mono8, 48);
    EXPECT_NE(image.chunk_data, nullptr);
    EXPECT_GE(image.AllocatedChunkSize(), 48u);
}

TEST(ImageCreate, OutOfRangeGeometryFailsBeforeChanging) {
    struct Case {
        int width, height;
        PixelFormat format;
    };
    // Each case breaks a different limit. 65536 * 65536 is 2^32, which wraps to 0 in 32 bits;
    // 46341 squared is 2147488281, just above the signed 32-bit maximum of 2147483647; 20000 x
    // 20000 pixels fit, but at 8 bytes each they need 3200000000 bytes.
    const Case cases[] = {
        {-1, 10, Mono8},       {10, -1, Mono8},        {65536, 65536, Mono8},
        {46341, 46341, Mono8}, {20000, 20000, RGBa16},
    };
    for (const auto& c : cases) {
        Image image;
        image.Create(2, 2, Mono8, 0);
        const unsigned char* buffer = image.data;
        EXPECT_THROW(image.Create(c.width, c.height, c.format, 0), std::invalid_argument);
        // The source holds only 4 bytes, so the refusal has to come before anything is read from
        // it.
        EXPECT_THROW(image.Copy(buffer, c.width, c.height, c.format), std::invalid_argument);
        EXPECT_EQ(image.data, buffer);
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.data_size, 4u);
    }
    Image image;
    image.Create(1, 1, static_cast<PixelFormat>(0x01FF0000), 0);  // 255 bits per pixel still fits
    // 255 bits are 31 whole bytes, with 7 bits dropped.
    EXPECT_EQ(image.data_size, 31u);
}

TEST(ImageCopy, GeometryCopyReshapesOnChange) {
    Image image = FilledImage();
    const auto pixels = Pattern(8 * 2 * 2);
    // The new shape makes Copy rebuild the image as a geometry creation without chunk data would:
    // the chunk buffer goes and the frame metadata is reset, but the time stamp stays.
    image.Copy(pixels.data(), 8, 2, Mono16);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bpp, 16);
    EXPECT_EQ(image.pixel_format, Mono16);
    EXPECT_EQ(image.data_size, 32u);
    EXPECT_EQ(image.chunk_size, 0u);
    EXPECT_EQ(image.chunk_data, nullptr);
    EXPECT_EQ(image.payload_type, PT_IMAGE);
    EXPECT_EQ(image.frame_type, FT_UNKNOWN);
    EXPECT_EQ(image.trigger_source, TRIG_UNKNOWN);
    EXPECT_EQ(image.time_stamp, 123456789u);
    EXPECT_EQ(Contents(image.data, 32), pixels);
}

TEST(ImageCopy, SameDepthKeepsBufferChunkAndMetadata) {
    Image image;
    image.Create(16, 4, Mono8, 48);
    image.chunk_data[0] = 0x77;
    image.payload_type = PT_RAW_DATA;
    image.frame_type = FT_IMAGE;
    const unsigned char* buffer = image.data;
    const auto pixels = Pattern(64);
    // Mono8 and BayerRG8 both take 8 bits per pixel, so 64 bytes serve either one and only
    // pixel_format has to change.
    image.Copy(pixels.data(), 16, 4, BayerRG8);
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(image.pixel_format, BayerRG8);
    EXPECT_EQ(image.chunk_size, 48u);
    EXPECT_EQ(image.chunk_data[0], 0x77);
    EXPECT_EQ(image.payload_type, PT_RAW_DATA);
    EXPECT_EQ(image.frame_type, FT_IMAGE);
    EXPECT_EQ(Contents(image.data, 64), pixels);
}

TEST(ImageCopy, SizeCopyWritesExistingBufferOnly) {
    Image image;
    image.Create(4, 4, Mono8, 0);
    const auto bytes = Pattern(10);
    // This form takes a byte count and no geometry. It neither allocates nor changes data_size, so
    // a buffer must exist beforehand.
    image.Copy(bytes.data(), 10u);
    EXPECT_EQ(Contents(image.data, 10), bytes);
    EXPECT_EQ(image.data_size, 16u);

    const auto too_many = Pattern(17);
    // The pattern begins with 1, so a 0 here reveals even a single written byte.
    image.data[0] = 0;
    EXPECT_THROW(image.Copy(too_many.data(), 17u), std::length_error);
    EXPECT_EQ(image.data[0], 0) << "a refused copy must not write anything";

    Image empty;
    EXPECT_THROW(empty.Copy(bytes.data(), 1u), std::length_error);
    // Zero bytes do not exceed an allocation of zero, so an image without a buffer accepts this
    // call.
    EXPECT_NO_THROW(empty.Copy(bytes.data(), 0u));
}

TEST(ImageCopy, CopyToIsDeep) {
    const Image source = FilledImage();
    Image copy;
    // A payload type that differs from the source's shows that CopyTo overwrites it.
    copy.payload_type = PT_FILE;
    source.CopyTo(&copy);
    EXPECT_NE(copy.data, source.data);
    EXPECT_NE(copy.chunk_data, source.chunk_data);
    EXPECT_EQ(Contents(copy.data, copy.data_size), Contents(source.data, source.data_size));
    EXPECT_EQ(Contents(copy.chunk_data, copy.chunk_size), Contents(source.chunk_data, source.chunk_size));
    EXPECT_EQ(copy.width, 4);
    EXPECT_EQ(copy.height, 3);
    EXPECT_EQ(copy.bpp, 24);
    EXPECT_EQ(copy.pixel_format, RGB8);
    EXPECT_EQ(copy.payload_type, PT_IMAGE);
    EXPECT_EQ(copy.time_stamp, 123456789u);
    EXPECT_EQ(copy.frame_num, 42u);
    EXPECT_EQ(copy.frame_type, FT_IMAGE);
    EXPECT_EQ(copy.trigger_source, TRIG_HW);
    // The source was created by geometry and has capacities of 0, yet the copy records 36 and 8,
    // the sizes it was given.
    EXPECT_EQ(copy.data_capacity, 36u);
    EXPECT_EQ(copy.chunk_capacity, 8u);

    copy.data[0] = 0xEE;
    EXPECT_NE(source.data[0], 0xEE);
}

TEST(ImageCopy, CopyToNullOrSelfChangesNothing) {
    Image image = FilledImage();
    const unsigned char* buffer = image.data;
    image.CopyTo(nullptr);
    // Resizing or freeing the destination first would destroy the source, so copying onto itself
    // must do nothing.
    image.CopyTo(&image);
    EXPECT_EQ(image.data, buffer);
    EXPECT_EQ(Contents(image.data, 36), Pattern(36));
}

TEST(ImageCopy, CopyToRefusesSizesBeyondTheBuffers) {
    Image image = FilledImage();
    image.data_size = 1000;  // a direct field write past the allocation
    Image copy;
    // Trusting data_size would read 964 bytes past the 36 allocated. The refusal comes before the
    // destination gets a buffer.
    EXPECT_THROW(image.CopyTo(&copy), std::length_error);
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(image.DataBytes().size(), 36u);
}

TEST(ImageCopy, AssignmentAndCopyConstructionAreDeep) {
    const Image source = FilledImage();
    Image constructed(source);
    Image assigned;
    // The target starts with a 10000-byte buffer and no chunk data, so the assignment has to
    // replace one buffer and add the other.
    assigned.Create(100, 100, Mono8, 0);
    assigned = source;
    for (const Image* copy : {&constructed, &assigned}) {
        EXPECT_NE(copy->data, source.data);
        EXPECT_NE(copy->chunk_data, source.chunk_data);
        EXPECT_EQ(Contents(copy->data, copy->data_size), Contents(source.data, source.data_size));
        EXPECT_EQ(Contents(copy->chunk_data, copy->chunk_size),
                  Contents(source.chunk_data, source.chunk_size));
        EXPECT_EQ(copy->width, source.width);
        EXPECT_EQ(copy->frame_num, source.frame_num);
        EXPECT_EQ(copy->payload_type, source.payload_type);
        EXPECT_EQ(copy->AllocatedDataSize(), source.AllocatedDataSize());
    }
    assigned = assigned;  // self-assignment keeps the image intact
    EXPECT_EQ(Contents(assigned.data, 36), Pattern(36));
}

TEST(ImageCopy, AssignmentKeepsSizedStateUsable) {
    Image source;
    source.Create(1000, 0, PT_JPEG);
    // The image now has a data_size of 10 in a buffer of 1000. A copy that took over the capacity
    // but allocated only 10 bytes would be overrun after the next creation.
    source.Create(10, 0, PT_JPEG);
    Image copy = source;
    EXPECT_EQ(copy.data_capacity, 1000u);
    EXPECT_EQ(copy.AllocatedDataSize(), 1000u);
    copy.Create(900, 0, PT_JPEG);  // fits the copied capacity: no reallocation, no overrun
    EXPECT_EQ(copy.AllocatedDataSize(), 1000u);
}

TEST(ImageCopy, MovesTransferBuffers) {
    Image source = FilledImage();
    const unsigned char* buffer = source.data;
    Image moved(std::move(source));
    EXPECT_EQ(moved.data, buffer);
    EXPECT_EQ(source.data, nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    // The size is cleared along with the pointer, so the moved-from image does not describe bytes
    // it no longer owns.
    EXPECT_EQ(source.data_size, 0u);
    Image target;
    // The target already owns a buffer, which the move assignment must replace with the source's.
    target.Create(10, 10, Mono8, 0);
    target = std::move(moved);
    EXPECT_EQ(target.data, buffer);
    EXPECT_EQ(target.frame_num, 42u);
    EXPECT_EQ(moved.data, nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(ImageRelease, FreesBuffersAndKeepsStampAndPayload) {
    Image image = FilledImage();
    // PT_JPEG is neither the default nor what FilledImage leaves, so finding it afterwards shows
    // that Release keeps the payload type.
    image.payload_type = PT_JPEG;
    image.Release();
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.chunk_data, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bpp, 0);
    EXPECT_EQ(image.data_size, 0u);
    EXPECT_EQ(image.chunk_size, 0u);
    EXPECT_EQ(image.AllocatedDataSize(), 0u);
    EXPECT_EQ(image.frame_type, FT_UNKNOWN);
    EXPECT_EQ(image.trigger_source, TRIG_UNKNOWN);
    EXPECT_EQ(image.pixel_format, Mono8);
    // The stamps outlive the buffers, so a reused image carries the old ones until they are
    // overwritten.
    EXPECT_EQ(image.time_stamp, 123456789u);
    EXPECT_EQ(image.frame_num, 42u);
    EXPECT_EQ(image.payload_type, PT_JPEG);
}

TEST(ImageBytes, SpansStayWithinTheAllocation) {
    Image image;
    image.Create(4, 4, Mono8, 4);
    // Both fields are raised far beyond the 16 and 4 bytes allocated. The length of a span is the
    // smaller of field and allocation, which the later data_size of 3 shows from the other side.
    image.data_size = 1 << 20;
    image.chunk_size = 99;
    EXPECT_EQ(image.DataBytes().size(), 16u);
    EXPECT_EQ(image.ChunkBytes().size(), 4u);
    image.data_size = 3;
    EXPECT_EQ(image.DataBytes().size(), 3u);
    EXPECT_TRUE(Image().DataBytes().empty());
}

}  // namespace
}  // namespace zembrak::CameraAPI

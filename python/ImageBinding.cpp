// The Python Image: the library record's fields as properties, its buffers as NumPy views, and its
// creation, copy, conversion and file operations. Library work that can take long runs without the
// interpreter lock; argument checks and result building keep it.

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "python/BufferRequest.h"
#include "python/Docstrings.h"
#include "python/ImageGuard.h"
#include "python/ImageViews.h"
#include "python/Registration.h"
#include "python/TypedObject.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace api = zembrak::CameraAPI;
using api::Error;
using api::Image;
using Use = ImageGuard::Use;

constexpr const char* kNotContiguous = "Buffer must be C-contiguous";
constexpr const char* kBadItemSize = "Buffer item size must be greater than zero";
constexpr const char* kTooLarge = "Buffer size exceeds maximum supported size";

enum class Field { Data, Chunk };

using ByteView = TypedObject<"numpy.ndarray[numpy.uint8]", py::array>;

bool Overlap(std::span<const unsigned char> a, const unsigned char* b, std::size_t bSize) {
    if (a.empty() || b == nullptr || bSize == 0) {
        return false;
    }
    const auto aStart = reinterpret_cast<std::uintptr_t>(a.data());
    const auto bStart = reinterpret_cast<std::uintptr_t>(b);
    return aStart < bStart + bSize && bStart < aStart + a.size();
}

// A source taken from the image's own pixel buffer (a view of it, or a slice of one) is copied aside
// first: the library copies with memcpy, which must not overlap, and a reshaping copy frees the buffer
// before reading the source.
std::span<const unsigned char> ApartFromData(const Image& image, std::span<const unsigned char> source,
                                             std::vector<unsigned char>& staging) {
    if (!Overlap(source, image.data, image.AllocatedDataSize())) {
        return source;
    }
    staging.assign(source.begin(), source.end());
    return staging;
}

// The setters' copy into an existing buffer: exactly the field's current byte count, never past the
// allocation, never reallocating.
void ImageCopyIntoField(const py::buffer& source, Image& image, Field field) {
    const std::string name = field == Field::Data ? "data" : "chunk_data";
    const ImageGuard guard(field == Field::Data ? "Image.data" : "Image.chunk_data",
                           {{&image, Use::Write, "image"}});
    unsigned char* destination = field == Field::Data ? image.data : image.chunk_data;
    const uint32_t currentSize = field == Field::Data ? image.data_size : image.chunk_size;
    const std::size_t allocated =
        field == Field::Data ? image.AllocatedDataSize() : image.AllocatedChunkSize();

    BufferRequest request(source);
    request.RequireCContiguous(kNotContiguous);
    const uint64_t byteCount = request.ByteCount(kBadItemSize, kTooLarge);
    if (byteCount != currentSize) {
        throw py::value_error(name + " buffer size must match the current " + name + " size");
    }
    if (byteCount == 0) {
        return;
    }
    if (destination == nullptr) {
        throw py::value_error(name + " buffer is not allocated");
    }
    // The size fields are writable from Python; a size beyond the allocation must not become a copy
    // past the buffer's end.
    if (byteCount > allocated) {
        throw py::value_error(name + " buffer is smaller than the current " + name + " size");
    }
    const auto bytes = request.Bytes(byteCount);
    py::gil_scoped_release unlocked;
    // memmove: the source may be a view of this very buffer.
    std::memmove(destination, bytes.data(), bytes.size());
}

// The two geometry-based operations keep their buffers when the geometry stays and the buffers already
// hold it; views then keep sharing the image's memory. Any other case may reallocate.
bool GeometryKeepsBuffers(const Image& image, int width, int height, api::PixelFormat format,
                          unsigned chunkSize, bool chunkMatters) {
    const int bits = api::PixelFormatUtil::GetBitsPerPixel(format);
    if (width < 0 || height < 0 || bits < 0) {
        return false;
    }
    const uint64_t byteCount = uint64_t(width) * uint64_t(height) * uint64_t(bits) / 8;
    const bool sameGeometry = image.width == width && image.height == height && image.bpp == bits;
    const bool sameCreate = !chunkMatters || (image.pixel_format == format && image.chunk_size == chunkSize &&
                                              image.AllocatedChunkSize() >= chunkSize);
    return sameGeometry && sameCreate && image.data != nullptr && image.AllocatedDataSize() >= byteCount;
}

// The size-based creation only ever grows a buffer.
bool SizesKeepBuffers(const Image& image, unsigned dataSize, unsigned chunkSize) {
    return image.data_capacity >= dataSize && image.AllocatedDataSize() >= dataSize &&
           image.chunk_capacity >= chunkSize && image.AllocatedChunkSize() >= chunkSize;
}

void DetachUnless(Image& image, bool keepsBuffers) {
    if (!keepsBuffers) {
        ImageViews::DetachViewedBuffers(image);
    }
}

// For library calls that refill the target as a whole whenever they return.
constexpr auto kAlwaysRefilled = [](const auto&, const Image&) { return true; };

// For library calls whose Error tells whether the target was filled.
constexpr auto kRefilledWhenOk = [](Error& result, const Image&) { return result.GetType() == api::ZBK_OK; };

// Library paths are NUL-terminated; a name with a NUL inside would silently name another file.
const char* FileNameArgument(const std::string& fileName) {
    if (fileName.find('\0') != std::string::npos) {
        throw py::value_error("File name must not contain NUL characters");
    }
    return fileName.c_str();
}

void Create(Image& self, int width, int height, api::PixelFormat format, unsigned chunkSize) {
    const ImageGuard guard("Image.create", {{&self, Use::Write, "image"}});
    const auto create = [&](Image& target) {
        py::gil_scoped_release unlocked;
        target.Create(width, height, format, chunkSize);
        return true;
    };
    if (GeometryKeepsBuffers(self, width, height, format, chunkSize, true)) {
        create(self);
        return;
    }
    ImageViews::Refill(self, create, kAlwaysRefilled);
}

void CreateBySize(Image& self, unsigned dataSize, unsigned chunkSize, api::PayloadType payloadType) {
    const ImageGuard guard("Image.create", {{&self, Use::Write, "image"}});
    DetachUnless(self, SizesKeepBuffers(self, dataSize, chunkSize));
    py::gil_scoped_release unlocked;
    self.Create(dataSize, chunkSize, payloadType);
}

void CreateJPEG(Image& self, int width, int height, api::PixelFormat format, unsigned dataSize,
                unsigned chunkSize) {
    const ImageGuard guard("Image.create_jpeg", {{&self, Use::Write, "image"}});
    DetachUnless(self, SizesKeepBuffers(self, dataSize, chunkSize));
    py::gil_scoped_release unlocked;
    self.CreateJPEG(width, height, format, dataSize, chunkSize);
}

void CopyGeometry(Image& self, const py::buffer& data, int width, int height, api::PixelFormat format) {
    const ImageGuard guard("Image.copy", {{&self, Use::Write, "image"}});
    BufferRequest request(data);
    request.RequireCContiguous(kNotContiguous);
    if (width <= 0 || height <= 0) {
        throw py::value_error("Width and height must be greater than zero");
    }
    const int bits = api::PixelFormatUtil::GetBitsPerPixel(format);
    if (bits <= 0) {
        throw py::value_error("Invalid pixel format");
    }
    const uint64_t byteCount = request.ByteCount(kBadItemSize, kTooLarge);
    const uint64_t required = (uint64_t(height) * uint64_t(width) * uint64_t(bits)) >> 3;
    if (byteCount < required) {
        throw py::value_error("Buffer is smaller than the required image size");
    }
    std::vector<unsigned char> staging;
    const auto bytes = ApartFromData(self, request.Bytes(byteCount), staging);
    const auto copy = [&](Image& target) {
        py::gil_scoped_release unlocked;
        target.Copy(bytes.data(), width, height, format);
        return true;
    };
    if (GeometryKeepsBuffers(self, width, height, format, 0, false)) {
        copy(self);
        return;
    }
    // A new geometry replaces both buffers.
    ImageViews::Refill(self, copy, kAlwaysRefilled);
}

void CopyBuffer(Image& self, const py::buffer& data) {
    const ImageGuard guard("Image.copy_buffer", {{&self, Use::Write, "image"}});
    BufferRequest request(data);
    request.RequireCContiguous(kNotContiguous);
    const uint64_t byteCount = request.ByteCount(kBadItemSize, kTooLarge);
    if (byteCount > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("Buffer size exceeds maximum supported data size");
    }
    if (byteCount == 0) {
        return;
    }
    // The copy goes into the existing buffer from its start; it must fit the allocation.
    if (self.data == nullptr) {
        throw py::value_error("data buffer is not allocated");
    }
    if (byteCount > self.AllocatedDataSize()) {
        throw py::value_error("Buffer is larger than the allocated data buffer");
    }
    std::vector<unsigned char> staging;
    const auto bytes = ApartFromData(self, request.Bytes(byteCount), staging);
    py::gil_scoped_release unlocked;
    self.Copy(bytes.data(), static_cast<unsigned>(byteCount));
}

void CopyTo(const Image& self, Image* dst) {
    if (dst == nullptr || dst == &self) {
        return;
    }
    const ImageGuard guard("Image.copy_to", {{&self, Use::Read, "image"}, {dst, Use::Write, "dst image"}});
    const auto copy = [&](Image& target) {
        py::gil_scoped_release unlocked;
        self.CopyTo(&target);
        return true;
    };
    if (SizesKeepBuffers(*dst, self.data_size, self.chunk_size)) {
        copy(*dst);
        return;
    }
    // Copying overwrites every byte and field of the destination.
    ImageViews::Refill(*dst, copy, kAlwaysRefilled);
}

void Release(Image& self) {
    ImageGuard::RequireIdle(self, "Image.release");
    ImageViews::Release(self);
}

Error Convert(const Image& self, Image& dst, api::PixelFormat format, api::DebayerMethod method) {
    const ImageGuard guard("Image.convert", {{&self, Use::Read, "image"}, {&dst, Use::Write, "dst image"}});
    const auto convert = [&](Image& target) {
        py::gil_scoped_release unlocked;
        return self.Convert(&target, format, method);
    };
    if (&dst == &self) {
        // The library refuses to convert an image into itself and touches nothing then.
        return convert(dst);
    }
    return ImageViews::Refill(dst, convert, kRefilledWhenOk);
}

Error Save(const Image& self, const std::string& fileName, api::FileFormat format) {
    const char* path = FileNameArgument(fileName);
    const ImageGuard guard("Image.save", {{&self, Use::Read, "image"}});
    py::gil_scoped_release unlocked;
    return self.Save(path, format);
}

Error SaveWithQuality(const Image& self, const std::string& fileName, api::FileFormat format, int quality) {
    const char* path = FileNameArgument(fileName);
    const ImageGuard guard("Image.save", {{&self, Use::Read, "image"}});
    py::gil_scoped_release unlocked;
    return self.Save(path, format, quality);
}

Error Load(Image& self, const std::string& fileName) {
    const char* path = FileNameArgument(fileName);
    const ImageGuard guard("Image.load", {{&self, Use::Write, "image"}});
    return ImageViews::Refill(
        self,
        [&](Image& target) {
            py::gil_scoped_release unlocked;
            return target.Load(path);
        },
        kRefilledWhenOk);
}

Error LoadAs(Image& self, const std::string& fileName, api::FileFormat format) {
    const char* path = FileNameArgument(fileName);
    const ImageGuard guard("Image.load", {{&self, Use::Write, "image"}});
    return ImageViews::Refill(
        self,
        [&](Image& target) {
            py::gil_scoped_release unlocked;
            return target.Load(path, format);
        },
        kRefilledWhenOk);
}

// Field properties. Enumeration fields are read as new enumeration objects holding the value, never as
// references into the record, so a later write does not change an object read before it. A write waits
// for no call: while another thread works on the image it raises, as the image's sizes and geometry are
// what that call goes by.
template <typename T, T Image::*Member>
void DefField(py::class_<Image, std::unique_ptr<Image, ImageDeleter>>& cls, const char* name,
              const char* doc) {
    cls.def_property(
        name, [](const Image& self) { return self.*Member; },
        [name](Image& self, T value) {
            ImageGuard::RequireIdle(self, (std::string("Image.") + name).c_str());
            self.*Member = value;
        },
        doc);
}

}  // namespace

void BindImage(py::module_& m) {
    ImageViews::PrepareNumPy();
    py::class_<Image, std::unique_ptr<Image, ImageDeleter>> cls(m, "Image", doc::image::kClass);
    cls.def(py::init<>(), doc::image::kInit);
    DefField<int32_t, &Image::width>(cls, "width", doc::image::kWidth);
    DefField<int32_t, &Image::height>(cls, "height", doc::image::kHeight);
    DefField<int32_t, &Image::bpp>(cls, "bpp", doc::image::kBpp);
    DefField<uint64_t, &Image::time_stamp>(cls, "time_stamp", doc::image::kTimeStamp);
    DefField<uint64_t, &Image::frame_num>(cls, "frame_num", doc::image::kFrameNum);
    DefField<api::FrameType, &Image::frame_type>(cls, "frame_type", doc::image::kFrameType);
    DefField<api::TriggerSource, &Image::trigger_source>(cls, "trigger_source", doc::image::kTriggerSource);
    DefField<uint32_t, &Image::data_size>(cls, "data_size", doc::image::kDataSize);
    DefField<uint32_t, &Image::chunk_size>(cls, "chunk_size", doc::image::kChunkSize);
    DefField<api::PayloadType, &Image::payload_type>(cls, "payload_type", doc::image::kPayloadType);
    DefField<api::PixelFormat, &Image::pixel_format>(cls, "pixel_format", doc::image::kPixelFormat);
    cls.def_property(
           "data", [](const py::object& self) { return ByteView(ImageViews::DataView(self)); },
           [](Image& self, const py::buffer& value) { ImageCopyIntoField(value, self, Field::Data); },
           doc::image::kData)
        .def_property(
            "chunk_data", [](const py::object& self) { return ByteView(ImageViews::ChunkView(self)); },
            [](Image& self, const py::buffer& value) { ImageCopyIntoField(value, self, Field::Chunk); },
            doc::image::kChunkData);

    cls.def("create", &Create, py::arg("width"), py::arg("height"), py::arg("pixel_format"),
            py::arg("chunk_size") = 0, doc::image::kCreate)
        .def("create", &CreateBySize, py::arg("data_size"), py::arg("chunk_size") = 0,
             py::arg("payload_type") = api::PT_UNKNOWN, doc::image::kCreateBySize)
        .def("create_jpeg", &CreateJPEG, py::arg("width"), py::arg("height"), py::arg("pixel_format"),
             py::arg("data_size"), py::arg("chunk_size") = 0, doc::image::kCreateJPEG)
        .def("copy", &CopyGeometry, py::arg("data"), py::arg("width"), py::arg("height"),
             py::arg("pixel_format"), doc::image::kCopy)
        .def("copy_buffer", &CopyBuffer, py::arg("data"), doc::image::kCopyBuffer)
        .def("copy_to", &CopyTo, py::arg("dst"), doc::image::kCopyTo)
        .def("release", &Release, doc::image::kRelease)
        .def("convert", &Convert, py::arg("dst"), py::arg("pixel_format"),
             py::arg("debayer_method") = api::HQ_LINEAR, doc::image::kConvert)
        .def("save", &Save, py::arg("file_name"), py::arg("file_format"), doc::image::kSave)
        .def("save", &SaveWithQuality, py::arg("file_name"), py::arg("file_format"), py::arg("jpeg_quality"),
             doc::image::kSaveWithQuality)
        .def("load", &Load, py::arg("file_name"), doc::image::kLoad)
        .def("load", &LoadAs, py::arg("file_name"), py::arg("file_format"), doc::image::kLoadAs);
}

}  // namespace zembrak_python

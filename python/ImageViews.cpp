#include "python/ImageViews.h"

#include <pybind11/numpy.h>

#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/ImageGuard.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::Image;

// Shared by every view taken from one image between two buffer replacements. When the image moves on
// to other buffers, the viewed ones are parked here; when the last view goes, they become the image's
// spare buffers for its next refill.
struct ViewLease {
    explicit ViewLease(const Image* owner) : owner(owner) {}
    ~ViewLease();
    ViewLease(const ViewLease&) = delete;
    ViewLease& operator=(const ViewLease&) = delete;

    const Image* owner;
    std::unique_ptr<Image> retired;
};

// What is kept per image: the lease of its current buffers while they are viewed, every lease of its
// earlier buffers that views still hold (each hands its buffers back as a spare when its last view
// goes), and at most one set of spare buffers. Entries go when their image is destroyed (ImageDeleter)
// or released.
struct ImageEntry {
    std::weak_ptr<ViewLease> lease;
    std::vector<std::weak_ptr<ViewLease>> leases;
    std::unique_ptr<Image> spare;
};

std::unordered_map<const Image*, ImageEntry>& Entries() {
    static auto* entries = new std::unordered_map<const Image*, ImageEntry>();
    return *entries;
}

// Keeps `buffers` as the image's spare unless it has a larger one already.
void KeepSpare(const Image* owner, std::unique_ptr<Image> buffers) {
    if (!buffers || (buffers->data == nullptr && buffers->chunk_data == nullptr)) {
        return;
    }
    auto& entry = Entries()[owner];
    if (!entry.spare || entry.spare->AllocatedDataSize() < buffers->AllocatedDataSize()) {
        entry.spare = std::move(buffers);
    }
}

ViewLease::~ViewLease() {
    // The array base holds the Python Image beyond the lease (see ViewKeeper), so the owner still
    // exists here; a released image wants no spare.
    if (owner != nullptr) {
        KeepSpare(owner, std::move(retired));
    }
}

// The array base. The lease is declared last so that it goes first, while the image is still held.
struct ViewKeeper {
    py::object image;
    std::shared_ptr<ViewLease> lease;
};

std::shared_ptr<ViewLease> LeaseFor(const Image& image) {
    auto& entry = Entries()[&image];
    std::shared_ptr<ViewLease> lease = entry.lease.lock();
    if (!lease) {
        lease = std::make_shared<ViewLease>(&image);
        entry.lease = lease;
        std::erase_if(entry.leases, [](const std::weak_ptr<ViewLease>& held) { return held.expired(); });
        entry.leases.push_back(lease);
    }
    return lease;
}

py::array ViewOf(const py::object& owner, Image& image, std::span<unsigned char> bytes) {
    if (bytes.empty()) {
        return py::array_t<uint8_t>(0);
    }
    auto keeper = std::make_unique<ViewKeeper>(ViewKeeper{owner, LeaseFor(image)});
    py::capsule base(keeper.get(), [](void* p) { delete static_cast<ViewKeeper*>(p); });
    keeper.release();
    const auto size = static_cast<py::ssize_t>(bytes.size());
    return py::array_t<uint8_t>({size}, {py::ssize_t{1}}, bytes.data(), base);
}

// Every field of `from` but the buffers and what describes them.
void CopyFields(const Image& from, Image& to) {
    to.width = from.width;
    to.height = from.height;
    to.bpp = from.bpp;
    to.time_stamp = from.time_stamp;
    to.frame_num = from.frame_num;
    to.frame_type = from.frame_type;
    to.trigger_source = from.trigger_source;
    to.data_size = from.data_size;
    to.chunk_size = from.chunk_size;
    to.payload_type = from.payload_type;
    to.pixel_format = from.pixel_format;
}

// The lease of the image's current buffers, taken out of its entry: those buffers are about to be
// replaced. Null when no view of them exists.
std::shared_ptr<ViewLease> TakeLease(const Image& image) {
    auto& entries = Entries();
    const auto it = entries.find(&image);
    if (it == entries.end()) {
        return nullptr;
    }
    std::shared_ptr<ViewLease> lease = it->second.lease.lock();
    it->second.lease.reset();
    return lease;
}

}  // namespace

py::array ImageViews::DataView(const py::object& image) {
    auto& record = image.cast<Image&>();
    ImageGuard::RequireNotWritten(record, "Image.data");
    return ViewOf(image, record, record.DataBytes());
}

py::array ImageViews::ChunkView(const py::object& image) {
    auto& record = image.cast<Image&>();
    ImageGuard::RequireNotWritten(record, "Image.chunk_data");
    return ViewOf(image, record, record.ChunkBytes());
}

void ImageViews::DetachViewedBuffers(Image& image) {
    std::shared_ptr<ViewLease> lease = TakeLease(image);
    if (!lease || (image.data == nullptr && image.chunk_data == nullptr)) {
        return;
    }
    // The views keep the original buffers; the image continues with an equal deep copy, so whatever
    // the coming call keeps of it is still there.
    lease->retired = std::make_unique<Image>(std::move(image));
    image = *lease->retired;
}

bool ImageViews::Viewed(const Image& image) {
    const auto& entries = Entries();
    const auto it = entries.find(&image);
    return it != entries.end() && !it->second.lease.expired();
}

Image ImageViews::TakeStandIn(const Image& image) {
    Image standIn;
    auto& entries = Entries();
    if (const auto it = entries.find(&image); it != entries.end() && it->second.spare) {
        standIn = std::move(*it->second.spare);
        it->second.spare.reset();
    }
    CopyFields(image, standIn);
    return standIn;
}

void ImageViews::Commit(Image& image, Image&& standIn) {
    auto previous = std::make_unique<Image>(std::move(image));
    image = std::move(standIn);
    // The views keep what they show; if they went meanwhile, the old buffers are the next spare.
    if (std::shared_ptr<ViewLease> lease = TakeLease(image)) {
        lease->retired = std::move(previous);
    } else {
        KeepSpare(&image, std::move(previous));
    }
}

void ImageViews::ReturnStandIn(const Image& image, Image&& standIn) {
    KeepSpare(&image, std::make_unique<Image>(std::move(standIn)));
}

void ImageViews::Release(Image& image) {
    if (std::shared_ptr<ViewLease> lease = TakeLease(image)) {
        // The views keep the buffers and free them with the last of them.
        Image fields;
        CopyFields(image, fields);
        lease->retired = std::make_unique<Image>(std::move(image));
        image = std::move(fields);
    }
    Forget(&image);
    image.Release();
}

void ImageViews::Forget(const Image* image) {
    auto& entries = Entries();
    const auto it = entries.find(image);
    if (it == entries.end()) {
        return;
    }
    // Views hold their image, so a live lease means a release, whose views (of the current buffers and
    // of every earlier generation) must not hand their buffers back to it: each frees its own.
    for (const std::weak_ptr<ViewLease>& held : it->second.leases) {
        if (std::shared_ptr<ViewLease> lease = held.lock()) {
            lease->owner = nullptr;
        }
    }
    entries.erase(it);
}

void ImageViews::PrepareNumPy() {
    // pybind11 looks NumPy up once, in a function-local static whose initialisation imports NumPy and
    // may let the interpreter lock go meanwhile. Left to the first views, two threads taking them at
    // once deadlock: one waits on that static holding the interpreter lock, the other needs the lock to
    // finish the import. At module import only one thread runs. Without NumPy, the first view raises.
    try {
        py::dtype::of<uint8_t>();
    } catch (const py::error_already_set&) {
    }
}

void ImageDeleter::operator()(Image* image) const {
    ImageViews::Forget(image);
    delete image;
}

}  // namespace zembrak_python

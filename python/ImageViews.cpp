#include "python/ImageViews.h"

#include <pybind11/numpy.h>

#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::Image;

// Shared by every view taken from one image between two buffer replacements. When the image moves on
// to new buffers, the old ones are parked here and freed with the last view.
struct ViewLease {
    std::unique_ptr<Image> retired;
};

// The lease of each image whose current buffers are viewed. Entries of images whose views are all gone
// have expired and are dropped when next seen.
std::unordered_map<const Image*, std::weak_ptr<ViewLease>>& Leases() {
    static auto* leases = new std::unordered_map<const Image*, std::weak_ptr<ViewLease>>();
    return *leases;
}

// The array base: holds the lease and the Python Image, so the record outlives every view of it.
struct ViewKeeper {
    std::shared_ptr<ViewLease> lease;
    py::object image;
};

std::shared_ptr<ViewLease> LeaseFor(const Image& image) {
    auto& leases = Leases();
    auto& entry = leases[&image];
    std::shared_ptr<ViewLease> lease = entry.lock();
    if (!lease) {
        lease = std::make_shared<ViewLease>();
        entry = lease;
    }
    return lease;
}

void DropExpiredLeases() {
    auto& leases = Leases();
    for (auto it = leases.begin(); it != leases.end();) {
        it = it->second.expired() ? leases.erase(it) : std::next(it);
    }
}

py::array ViewOf(const py::object& owner, Image& image, std::span<unsigned char> bytes) {
    if (bytes.empty()) {
        return py::array_t<uint8_t>(0);
    }
    // Bounded bookkeeping: a sweep now and then keeps the table from growing with dead images.
    if (Leases().size() > 64) {
        DropExpiredLeases();
    }
    auto keeper = std::make_unique<ViewKeeper>(ViewKeeper{LeaseFor(image), owner});
    py::capsule base(keeper.get(), [](void* p) { delete static_cast<ViewKeeper*>(p); });
    keeper.release();
    const auto size = static_cast<py::ssize_t>(bytes.size());
    return py::array_t<uint8_t>({size}, {py::ssize_t{1}}, bytes.data(), base);
}

}  // namespace

py::array ImageViews::DataView(const py::object& image) {
    auto& record = image.cast<Image&>();
    return ViewOf(image, record, record.DataBytes());
}

py::array ImageViews::ChunkView(const py::object& image) {
    auto& record = image.cast<Image&>();
    return ViewOf(image, record, record.ChunkBytes());
}

void ImageViews::DetachViewedBuffers(Image& image) {
    auto& leases = Leases();
    const auto it = leases.find(&image);
    if (it == leases.end()) {
        return;
    }
    std::shared_ptr<ViewLease> lease = it->second.lock();
    leases.erase(it);
    if (!lease || (image.data == nullptr && image.chunk_data == nullptr)) {
        return;
    }
    // The views keep the original buffers; the image continues with an equal deep copy, so whatever
    // the coming call keeps of it is still there.
    lease->retired = std::make_unique<Image>(std::move(image));
    image = *lease->retired;
}

}  // namespace zembrak_python

/*
 * Reaches USB cameras through libusb: lists them by bus and port path, opens one by that path and
 * runs its control and bulk transfers. Submit hands a buffer to libusb and returns a ticket; the
 * completion callback marks the transfer done and wakes the waiters; Wait then collects the result
 * and retires the ticket. One lock guards the ticket table and the done flags. Closing a handle
 * cancels what is in flight and keeps its event thread running until the transfers report back or
 * five seconds pass.
 */
#include "gentl/zu3/LibusbZU3Driver.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/Settings.h"
#include "platform/ThreadSafety.h"
#include "platform/UsbfsMemory.h"

namespace zembrak::GenTL {
namespace {

constexpr int kMaxPorts = 8;

// A timeout becomes kPending, which only makes sense with a ticket to wait on. ControlTransfer and
// a failed Submit give none, so they turn it into kError.
ZU3TransferStatus StatusOfError(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return ZU3TransferStatus::kOk;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return ZU3TransferStatus::kNoDevice;
        case LIBUSB_ERROR_PIPE:
            return ZU3TransferStatus::kStall;
        case LIBUSB_ERROR_TIMEOUT:
            return ZU3TransferStatus::kPending;
        default:
            return ZU3TransferStatus::kError;
    }
}

ZU3TransferStatus StatusOfTransfer(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return ZU3TransferStatus::kOk;
        case LIBUSB_TRANSFER_CANCELLED:
            return ZU3TransferStatus::kCancelled;
        case LIBUSB_TRANSFER_STALL:
            return ZU3TransferStatus::kStall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return ZU3TransferStatus::kNoDevice;
        default:
            return ZU3TransferStatus::kError;
    }
}

// Bus 2 with ports 1 and 4 gives "usb:2:1.4". The path names the socket, not the camera, so it
// changes when the camera is plugged in elsewhere. A negative count from libusb skips the loop and
// leaves only the bus part.
std::string PathOf(libusb_device* device) {
    uint8_t ports[kMaxPorts];
    const int count = libusb_get_port_numbers(device, ports, kMaxPorts);
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(device)) + ":";
    for (int i = 0; i < count; ++i) {
        path += (i > 0 ? "." : "") + std::to_string(ports[i]);
    }
    return path;
}

// One matching alternate setting is enough. An unreadable active configuration counts as no match,
// though Enumerate can still admit the device by its id.
bool HasVisionInterface(libusb_device* device) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) {
        return false;
    }
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const auto& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting && !found; ++a) {
            found =
                iface.altsetting[a].bInterfaceClass == 0xEF && iface.altsetting[a].bInterfaceSubClass == 0x05;
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

// Compares lower-case text with four digits on each side: vendor 0x0A1B and product 0x002C match
// "0A1B:002C" but not "a1b:2c". The nine characters and the terminator fill the buffer exactly.
bool Listed(uint16_t vendor, uint16_t product, const std::vector<std::string>& ids) {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return std::any_of(ids.begin(), ids.end(), [&](std::string id) {
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        return id == text;
    });
}

// One open camera. Its own event thread completes the asynchronous transfers.
class LibusbHandle : public ZU3DeviceHandle {
public:
    LibusbHandle(libusb_context* context, libusb_device_handle* handle) : context_(context), handle_(handle) {
        // Must precede the claims: libusb then detaches a bound kernel driver on claim and
        // reattaches it on release.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        libusb_device* device = libusb_get_device(handle_);
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS && config != nullptr) {
            for (int i = 0; i < config->bNumInterfaces; ++i) {
                if (libusb_claim_interface(handle_, i) == LIBUSB_SUCCESS) {
                    claimed_.push_back(i);
                }
            }
            libusb_free_config_descriptor(config);
        }
        events_ = std::thread([this] {
            while (running_.load(std::memory_order_acquire)) {
                // The 100 ms limit bounds how long an idle thread takes to notice that running_
                // went false.
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(context_, &tv, nullptr);
            }
        });
    }

    ~LibusbHandle() override {
        std::vector<uint8_t> endpoints;
        {
            // Abort takes lock_ itself, so the endpoints are collected first and the lock is
            // dropped before the calls.
            const platform::MutexLock guard(lock_);
            for (const auto& [ticket, state] : transfers_) {
                endpoints.push_back(state->transfer->endpoint);
            }
        }
        for (const uint8_t ep : endpoints) {
            Abort(ep);
        }
        {
            // Cancelled transfers still report back through the event thread; their buffers must not
            // be freed before that.
            platform::MutexLock guard(lock_);
            guard.WaitFor(done_, std::chrono::seconds(5), [&]() ZBK_REQUIRES(lock_) {
                return std::all_of(transfers_.begin(), transfers_.end(),
                                   [](const auto& entry) { return entry.second->done; });
            });
        }
        running_.store(false, std::memory_order_release);
        events_.join();
        for (auto& [ticket, state] : transfers_) {
            // libusb forbids freeing a transfer that is still in flight, so one that outlasted the
            // wait is skipped.
            if (state->done) {
                libusb_free_transfer(state->transfer);
            }
        }
        for (const int i : claimed_) {
            libusb_release_interface(handle_, i);
        }
        libusb_close(handle_);
    }

    ZU3Completion ControlTransfer(const USBSetupPacket& setup, std::span<uint8_t> data,
                                  std::chrono::milliseconds timeout) override {
        // The smaller size wins: a setup length of 255 with a 64-byte buffer requests 64, so a
        // reply cannot overrun the buffer.
        const uint16_t length = static_cast<uint16_t>(std::min<std::size_t>(setup.length, data.size()));
        const int rc =
            libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value, setup.index,
                                    data.data(), length, static_cast<unsigned>(timeout.count()));
        if (rc < 0) {
            return {StatusOfError(rc) == ZU3TransferStatus::kPending ? ZU3TransferStatus::kError
                                                                     : StatusOfError(rc),
                    0};
        }
        return {ZU3TransferStatus::kOk, static_cast<uint32_t>(rc)};
    }

    // The buffer is not copied, so the caller must keep it until Wait returns the final status.
    // The libusb timeout of 0 means none: the transfer ends only by completion, error or
    // cancellation.
    ZU3TransferStatus Submit(uint8_t endpoint, std::span<uint8_t> buffer, uint64_t* ticket) override {
        auto state = std::make_shared<State>();
        state->owner = this;
        state->transfer = libusb_alloc_transfer(0);
        if (state->transfer == nullptr) {
            return ZU3TransferStatus::kError;
        }
        libusb_fill_bulk_transfer(state->transfer, handle_, endpoint, buffer.data(),
                                  static_cast<int>(buffer.size()), &LibusbHandle::Completed, state.get(), 0);
        // Held across both the submit and the insert. Completed needs the same lock, so even an
        // instant completion finds its ticket registered, and Abort cannot miss a submitted
        // transfer.
        const platform::MutexLock guard(lock_);
        const int rc = libusb_submit_transfer(state->transfer);
        if (rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(state->transfer);
            return StatusOfError(rc) == ZU3TransferStatus::kPending ? ZU3TransferStatus::kError
                                                                    : StatusOfError(rc);
        }
        *ticket = next_++;
        transfers_[*ticket] = std::move(state);
        return ZU3TransferStatus::kOk;
    }

    // On kPending the ticket stays valid and can be waited on again. Any other result uses it up,
    // and a further Wait on it gives kError with 0 bytes. A ticket must have one waiter at a time,
    // since finishing erases its entry.
    ZU3Completion Wait(uint64_t ticket, std::chrono::milliseconds timeout) override {
        platform::MutexLock guard(lock_);
        const auto it = transfers_.find(ticket);
        if (it == transfers_.end()) {
            return {ZU3TransferStatus::kError, 0};
        }
        const auto state = it->second;
        if (!guard.WaitFor(done_, timeout, [&]() ZBK_REQUIRES(lock_) { return state->done; })) {
            return {ZU3TransferStatus::kPending, 0};
        }
        const ZU3Completion result{StatusOfTransfer(state->transfer->status),
                                   static_cast<uint32_t>(std::max(0, state->transfer->actual_length))};
        libusb_free_transfer(state->transfer);
        transfers_.erase(it);
        return result;
    }

    // Only requests cancellation. Each transfer still ends through Completed and keeps its table
    // entry until Wait collects it.
    void Abort(uint8_t endpoint) override {
        const platform::MutexLock guard(lock_);
        for (const auto& [ticket, state] : transfers_) {
            if (!state->done && state->transfer->endpoint == endpoint) {
                libusb_cancel_transfer(state->transfer);
            }
        }
    }

    bool ResetPipe(uint8_t endpoint) override {
        return libusb_clear_halt(handle_, endpoint) == LIBUSB_SUCCESS;
    }

    std::optional<uint8_t> GetAltSetting(uint8_t interfaceNumber) override {
        uint8_t value = 0;
        const int rc = libusb_control_transfer(handle_, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0,
                                               interfaceNumber, &value, 1, 1000);
        // Errors are negative and an empty reply is 0, so only a count of 1 means that value was
        // filled.
        if (rc != 1) {
            return std::nullopt;
        }
        return value;
    }

    bool SetAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        return libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting) == LIBUSB_SUCCESS;
    }

    // Read at every start: the administrator may raise it between acquisitions.
    std::optional<uint64_t> TransferMemoryLimit() const override { return platform::UsbfsMemoryLimit(); }

private:
    // libusb holds a raw pointer to this in user_data, so the entry in transfers_ must keep it
    // alive until the callback has run.
    struct State {
        LibusbHandle* owner = nullptr;
        libusb_transfer* transfer = nullptr;
        // Under the owner's lock_ (the analysis cannot name a lock through `owner`).
        bool done = false;
    };

    // The context is shared between open cameras, so libusb may run this on another handle's event
    // thread; owner leads back to the right lock. Waiters for different tickets share done_, hence
    // notify_all.
    static void LIBUSB_CALL Completed(libusb_transfer* transfer) {
        auto* state = static_cast<State*>(transfer->user_data);
        const platform::MutexLock guard(state->owner->lock_);
        state->done = true;
        state->owner->done_.notify_all();
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    std::vector<int> claimed_;
    platform::Mutex lock_{platform::LockLevel::LibusbTransfers};
    std::condition_variable done_;
    std::map<uint64_t, std::shared_ptr<State>> transfers_ ZBK_GUARDED_BY(lock_);
    // Tickets count up from 1, so 0 is not issued.
    uint64_t next_ ZBK_GUARDED_BY(lock_) = 1;
    std::atomic<bool> running_{true};
    std::thread events_;
};

// Stops once f returns true. The list's device references are dropped at the end, so f must not
// keep the pointer; libusb_open takes its own reference.
template <class F>
void ForEachDevice(libusb_context* context, F&& f) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        if (f(list[i])) {
            break;
        }
    }
    if (list != nullptr) {
        libusb_free_device_list(list, 1);
    }
}

}  // namespace

// After a failed init the context stays null, and Enumerate and Open test for that, because libusb
// would take null to mean its default context.
LibusbZU3Driver::LibusbZU3Driver() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
    }
}

// Handles must be closed first, since their event threads use the context. DeviceZU3 declares
// driver_ before handle_, so its handle is destroyed first.
LibusbZU3Driver::~LibusbZU3Driver() {
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
}

std::vector<std::string> LibusbZU3Driver::Enumerate() {
    std::vector<std::string> paths;
    if (context_ == nullptr) {
        return paths;
    }
    const auto ids = platform::Settings::Load().GetList(platform::Settings::kZU3UsbIds);
    ForEachDevice(context_, [&](libusb_device* device) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS &&
            (Listed(d.idVendor, d.idProduct, ids) || HasVisionInterface(device))) {
            paths.push_back(PathOf(device));
        }
        return false;
    });
    return paths;
}

// Null without a context, when no device has this path or when libusb_open fails. The search ends
// at the first matching path even if opening it fails.
std::unique_ptr<ZU3DeviceHandle> LibusbZU3Driver::Open(const std::string& devicePath) {
    std::unique_ptr<ZU3DeviceHandle> result;
    if (context_ == nullptr) {
        return result;
    }
    ForEachDevice(context_, [&](libusb_device* device) {
        if (PathOf(device) != devicePath) {
            return false;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
            result = std::make_unique<LibusbHandle>(context_, handle);
        }
        return true;
    });
    return result;
}

}  // namespace zembrak::GenTL

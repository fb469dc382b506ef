/*
 * Turns 64-bit handles into calls on transport layers, interfaces, devices, streams, ports and
 * events, and reports outcomes as GenTL error codes. The usual entry point checks initialisation
 * and its required pointers, looks the handle up in one shared table, runs a module method and
 * then lets its reference go. Opening goes from transport layer to interface to device to stream,
 * and each open adds a handle. A close has to give up its own reference first, because the table
 * waits for all of them. Event waits pin the event instead of its module, so that a close can end
 * them.
 */
#include "gentl/core/GenTLAPI.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "gentl/core/DataStream.h"
#include "gentl/core/Device.h"
#include "gentl/core/Event.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/Interface.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/core/TransportLayer.h"
#include "platform/WipeOnExit.h"

namespace zembrak::GenTL {
namespace {

HandleTable& Table() {
    return HandleTable::Instance();
}

bool Initialised() {
    return Table().IsInitialised();
}

// Memory that cannot be had while a module is opened is GC_ERR_RESOURCE_EXHAUSTED, never an exception
// through the C-style interface; what was built so far has been released by unwinding.
template <class F>
int32_t WithoutExceptions(F&& body) {
    // Only std::bad_alloc becomes a code here; other exception types pass through. A code returned
    // by the body is handed back unchanged.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
}

// Every module is a port onto its own description and registers: the port functions take any kind.
constexpr std::optional<ModuleTypeTag> kAnyModule;

// Looks the handle up and checks that it names a module of the expected kind. The module stays held
// by `held`, so that a close on another thread waits until the caller is done with it.
template <class T>
int32_t Resolve(uint64_t handle, std::optional<ModuleTypeTag> kind, T** module, ModuleRef& held) {
    // The outputs are written on success only: on an early return `found` is destroyed, its
    // reference with it, and `held` and *module stay as the caller had them.
    ModuleRef found = Table().Lookup(handle);
    Base* object = found.get();
    if (object == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    // A wrong kind and an unknown handle give different codes: a device handle passed where a
    // stream is expected finds an object, fails here and returns GC_ERR_ERROR, not
    // GC_ERR_INVALID_HANDLE. With kAnyModule the optional is empty and the check is skipped.
    if (kind && !IsModuleKind(object->Tag(), *kind)) {
        return GC_ERR_ERROR;
    }
    // The tag is data, the cast asks for the C++ type; both must agree before T's methods run on
    // the object. With T = Base the cast succeeds for any object found.
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) {
        return GC_ERR_ERROR;
    }
    *module = typed;
    held = std::move(found);
    return GC_ERR_SUCCESS;
}

// The prologue of the entry points, its checks in this order: the library context is initialised, the
// caller's required pointers are there (`argumentsPresent`), and the handle names a module of the kind.
template <class T>
int32_t ResolveInitialised(uint64_t handle, std::optional<ModuleTypeTag> kind, T** module, ModuleRef& held,
                           bool argumentsPresent = true) {
    // The order decides which error wins: a null output pointer together with a stale handle gives
    // GC_ERR_INVALID_PARAMETER, and before initialisation the answer is GC_ERR_NOT_INITIALIZED
    // whatever the arguments are.
    if (!Initialised()) {
        return GC_ERR_NOT_INITIALIZED;
    }
    if (!argumentsPresent) {
        return GC_ERR_INVALID_PARAMETER;
    }
    return Resolve(handle, kind, module, held);
}

// Runs `body` on the module under the handle once the prologue has passed; the module stays held until
// the body is done.
template <class T, class Body>
int32_t WithModule(uint64_t handle, std::optional<ModuleTypeTag> kind, bool argumentsPresent, Body&& body) {
    // `held` outlives the call to body, so the module reference that body receives is valid for
    // its whole run and must not be kept beyond it. Body must not close its own module either: the
    // close would wait for this very reference and never return, which is why CloseOfKind and
    // DevClose do not use WithModule.
    ModuleRef held;
    T* module = nullptr;
    if (const int32_t rc = ResolveInitialised(handle, kind, &module, held, argumentsPresent);
        rc != GC_ERR_SUCCESS) {
        return rc;
    }
    return body(*module);
}

// For entry points without a required pointer. Pointers they take reach the body unchecked, so a
// body that writes through one itself has to test it first, as DevGetInfo does with type.
template <class T, class Body>
int32_t WithModule(uint64_t handle, std::optional<ModuleTypeTag> kind, Body&& body) {
    return WithModule<T>(handle, kind, true, std::forward<Body>(body));
}

// Registers an object that stays owned by another module (port, stream, event).
int32_t RegisterOwned(Base* object, uint64_t* handle) {
    // The table gets a plain pointer and no ownership: on failure the object is still its module's
    // and *handle is unchanged. The sign is tested before the cast, which would turn -1 into
    // 18446744073709551615, a value that looks like a handle.
    const int32_t h = Table().Add(object);
    if (h < 0) {
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    *handle = static_cast<uint64_t>(h);
    return GC_ERR_SUCCESS;
}

// Hands a fresh object that its handle owns (transport layer, interface, device) to the table, which
// then holds it until it is closed. When no handle is free the object is closed and deleted here, since
// nobody else could ever reach it.
template <class T>
int32_t RegisterHandleOwned(std::unique_ptr<T> object, uint64_t* handle) {
    const int32_t h = Table().Add(object.get());
    if (h < 0) {
        // Decided at compile time, so types other than devices need no Close method. The
        // unique_ptr still owns the object at this point, and the return below deletes it.
        if constexpr (std::is_base_of_v<Device, T>) {
            object->Close();
        }
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    (void)object.release();
    *handle = static_cast<uint64_t>(h);
    return GC_ERR_SUCCESS;
}

// The lookup serves to check the kind, so that IFClose cannot close a transport layer, for
// example. Once the reference is given up, another thread's close may destroy the object, hence
// the table is given the handle value and `object` is not used again.
int32_t CloseOfKind(uint64_t handle, ModuleTypeTag kind) {
    ModuleRef held;
    Base* object = nullptr;
    if (const int32_t rc = ResolveInitialised(handle, kind, &object, held); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Close waits for every reference to the module, this one included.
    held.Reset();
    Table().Close(handle);
    return GC_ERR_SUCCESS;
}

// The event operations of the module under the handle: data streams and devices offer events. The event
// belongs to the module, which `held` keeps.
int32_t ChangeEventRegistration(uint64_t moduleHandle, int32_t eventType, bool registering, Event** event,
                                ModuleRef& held) {
    // The reference goes into the caller's `held` and not into a local, because *event belongs to
    // the module and must stay valid after the return. A module of another kind, such as an
    // interface, reaches the last return and gives GC_ERR_ERROR.
    held = Table().Lookup(moduleHandle);
    Base* object = held.get();
    if (object == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    if (IsModuleKind(object->Tag(), TAG_DATA_STREAM)) {
        auto* stream = dynamic_cast<DataStream*>(object);
        if (stream == nullptr) {
            return GC_ERR_ERROR;
        }
        return registering ? stream->RegisterEvent(eventType, event)
                           : stream->UnregisterEvent(eventType, event);
    }
    if (IsModuleKind(object->Tag(), TAG_DEVICE)) {
        auto* device = dynamic_cast<Device*>(object);
        if (device == nullptr) {
            return GC_ERR_ERROR;
        }
        return registering ? device->RegisterEvent(eventType, event)
                           : device->UnregisterEvent(eventType, event);
    }
    return GC_ERR_ERROR;
}

// Kills, closes or wakes the event under the handle; a stopper may end waits whether or not the library is
// initialised.
int32_t EndEventWaits(uint64_t eventHandle, void (Event::*end)()) {
    // Kill, Close and Wake share one signature, so a member pointer selects the operation and the
    // lookup is written once.
    ModuleRef held;
    Event* event = nullptr;
    if (const int32_t rc = Resolve(eventHandle, TAG_EVENT, &event, held); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    (event->*end)();
    return GC_ERR_SUCCESS;
}

}  // namespace

int32_t TLOpen(uint64_t* tlHandle) {
    if (tlHandle == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    Table().ReplaceTransportLayer(std::make_unique<TransportLayer>());
    return RegisterHandleOwned(std::make_unique<TransportLayer>(), tlHandle);
}

int32_t TLUpdateInterfaceList(uint64_t tlHandle, bool* changed) {
    return WithModule<TransportLayer>(tlHandle, TAG_TRANSPORT_LAYER, [&](TransportLayer& tl) {
        // Gives the module a valid pointer to write to when the caller does not care whether the
        // list changed.
        bool ignored = false;
        return tl.UpdateInterfaceList(changed != nullptr ? changed : &ignored);
    });
}

int32_t TLGetNumInterfaces(uint64_t tlHandle, uint32_t* count) {
    return WithModule<TransportLayer>(tlHandle, TAG_TRANSPORT_LAYER, count != nullptr,
                                      [&](TransportLayer& tl) -> int32_t {
                                          *count = tl.GetNumInterfaces();
                                          return GC_ERR_SUCCESS;
                                      });
}

int32_t TLGetInterfaceID(uint64_t tlHandle, uint32_t index, char* buffer, uint64_t* size) {
    return WithModule<TransportLayer>(tlHandle, TAG_TRANSPORT_LAYER, [&](TransportLayer& tl) {
        return tl.GetInterfaceID(index, buffer, size);
    });
}

int32_t TLOpenInterface(uint64_t tlHandle, const char* interfaceId, uint64_t* ifHandle) {
    return WithModule<TransportLayer>(tlHandle, TAG_TRANSPORT_LAYER,
                                      interfaceId != nullptr && ifHandle != nullptr, [&](TransportLayer& tl) {
                                          // Owned locally until RegisterHandleOwned takes it: if
                                          // opening fails, whatever was placed here is deleted on
                                          // return and *ifHandle is not written.
                                          std::unique_ptr<Interface> iface;
                                          if (const int32_t rc = tl.OpenInterface(interfaceId, &iface);
                                              rc != GC_ERR_SUCCESS) {
                                              return rc;
                                          }
                                          return RegisterHandleOwned(std::move(iface), ifHandle);
                                      });
}

int32_t TLClose(uint64_t tlHandle) {
    return CloseOfKind(tlHandle, TAG_TRANSPORT_LAYER);
}

int32_t IFClose(uint64_t ifHandle) {
    return CloseOfKind(ifHandle, TAG_INTERFACE);
}

int32_t IFUpdateDeviceList(uint64_t ifHandle, bool* changed, uint64_t timeoutMs) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, [&](Interface& iface) {
        return iface.UpdateDeviceList(changed, timeoutMs);
    });
}

int32_t IFGetNumDevices(uint64_t ifHandle, uint32_t* count) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, count != nullptr, [&](Interface& iface) -> int32_t {
        *count = iface.GetNumDevices();
        return GC_ERR_SUCCESS;
    });
}

int32_t IFGetDeviceID(uint64_t ifHandle, uint32_t index, char* buffer, uint64_t* size) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE,
                                 [&](Interface& iface) { return iface.GetDeviceID(index, buffer, size); });
}

int32_t IFGetDeviceInfo(uint64_t ifHandle, const char* deviceId, int32_t command, int32_t* type, void* buffer,
                        uint64_t* size) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, [&](Interface& iface) {
        return iface.GetDeviceInfo(deviceId, command, type, buffer, size);
    });
}

int32_t IFGetInfo(uint64_t ifHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, [&](Interface& iface) {
        return iface.GetInfo(command, type, buffer, size);
    });
}

int32_t IFGetAdapter(uint64_t ifHandle, NetworkAdapterRecord* adapter) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, adapter != nullptr,
                                 [&](Interface& iface) -> int32_t {
                                     // The caller gets a copy, made while the interface is held,
                                     // and not a pointer that a later close could leave dangling.
                                     // Without a record *adapter stays unchanged.
                                     const NetworkAdapterRecord* served = iface.NetworkAdapter();
                                     if (served == nullptr) {
                                         return GC_ERR_NOT_AVAILABLE;
                                     }
                                     *adapter = *served;
                                     return GC_ERR_SUCCESS;
                                 });
}

int32_t IFUpdateDeviceListFromRecords(uint64_t ifHandle, const std::vector<DeviceDiscoveryRecord>& records,
                                      bool* changed) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, [&](Interface& iface) {
        return iface.UpdateDeviceListFromRecords(records, changed);
    });
}

namespace {

// Registers the device an interface opened; `open` fills it.
template <class Open>
int32_t RegisterOpenedDevice(Open&& open, uint64_t* devHandle) {
    // Both ways of opening a device end here. WithoutExceptions covers the opening, not the
    // registration; after an error, whatever `open` had placed in `device` is deleted on return.
    std::unique_ptr<Device> device;
    if (const int32_t rc = WithoutExceptions([&] { return open(&device); }); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Success without a device must stop here: a null pointer would otherwise go into the table
    // or, with no handle free, have Close called through it.
    if (!device) {
        return GC_ERR_ERROR;
    }
    return RegisterHandleOwned(std::move(device), devHandle);
}

}  // namespace

int32_t IFOpenDevice(uint64_t ifHandle, const char* deviceId, uint32_t accessFlags, uint64_t* devHandle) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, devHandle != nullptr, [&](Interface& iface) {
        return RegisterOpenedDevice(
            [&](std::unique_ptr<Device>* device) { return iface.OpenDevice(deviceId, accessFlags, device); },
            devHandle);
    });
}

int32_t IFOpenDeviceWithCredentials(uint64_t ifHandle, const char* deviceId, uint32_t accessFlags,
                                    uint64_t* devHandle, const char* userId, const char* password) {
    return WithModule<Interface>(ifHandle, TAG_INTERFACE, devHandle != nullptr, [&](Interface& iface) {
        // A std::string must not be built from a null pointer, so absent credentials become empty
        // strings.
        const std::string user = userId != nullptr ? userId : "";
        std::string secret = password != nullptr ? password : "";
        // Has to be declared after `secret`: locals are destroyed in reverse order, so this one
        // goes while the string still exists, on a normal return as well as when an exception
        // unwinds. The lambda below refers to `secret` but has finished by then.
        const platform::WipeOnExit wipe{&secret};
        return RegisterOpenedDevice(
            [&](std::unique_ptr<Device>* device) {
                return iface.OpenDeviceWithCredentials(deviceId, accessFlags, device, user, secret);
            },
            devHandle);
    });
}

int32_t DevGetPort(uint64_t devHandle, uint64_t* portHandle) {
    return WithModule<Device>(devHandle, TAG_DEVICE, portHandle != nullptr, [&](Device& device) {
        Port* port = nullptr;
        // The port stays the device's and the handle merely refers to it, hence RegisterOwned here
        // and the removal in DevClose before the device goes.
        if (const int32_t rc = device.GetPort(&port); rc != GC_ERR_SUCCESS) {
            return rc;
        }
        return RegisterOwned(port, portHandle);
    });
}

int32_t DevGetNumDataStreams(uint64_t devHandle, uint32_t* count) {
    return WithModule<Device>(devHandle, TAG_DEVICE, count != nullptr,
                              [&](Device& device) { return device.GetNumDataStreams(count); });
}

int32_t DevGetDataStreamID(uint64_t devHandle, uint32_t index, char* buffer, uint64_t* size) {
    return WithModule<Device>(devHandle, TAG_DEVICE,
                              [&](Device& device) { return device.GetDataStreamID(index, buffer, size); });
}

int32_t DevGetInfo(uint64_t devHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    return WithModule<Device>(devHandle, TAG_DEVICE, [&](Device& device) {
        // Tested before device.GetInfo, so a device class is not asked for this command. The
        // answer is a single byte, 1 when the device is lost and 0 otherwise.
        if (command == DEVICE_INFO_LOST) {
            // The device base keeps it for every family.
            if (type != nullptr) {
                *type = INFO_DATATYPE_BOOL8;
            }
            return CopyInfoValue<uint8_t>(device.IsLost() ? 1 : 0, buffer, size, true);
        }
        return device.GetInfo(command, type, buffer, size);
    });
}

int32_t DevOpenDataStream(uint64_t devHandle, const char* streamId, uint64_t* streamHandle) {
    return WithModule<Device>(devHandle, TAG_DEVICE, streamHandle != nullptr, [&](Device& device) {
        DataStream* stream = nullptr;
        if (const int32_t rc = WithoutExceptions([&] { return device.OpenDataStream(streamId, &stream); });
            rc != GC_ERR_SUCCESS) {
            return rc;
        }
        // A success code alone is not enough, as in RegisterOpenedDevice. The stream is the
        // device's own, so nothing is deleted here if registering it fails.
        if (stream == nullptr) {
            return int32_t{GC_ERR_ERROR};
        }
        return RegisterOwned(stream, streamHandle);
    });
}

int32_t DevOpenDataStreamWithCredentials(uint64_t devHandle, const char* streamId, uint64_t* streamHandle,
                                         const char* userId, const char* password) {
    return WithModule<Device>(
        devHandle, TAG_DEVICE, streamHandle != nullptr && streamId != nullptr, [&](Device& device) {
            const std::string user = userId != nullptr ? userId : "";
            std::string secret = password != nullptr ? password : "";
            const platform::WipeOnExit wipe{&secret};
            if (const int32_t rc = device.OpenDataStreamWithCredentials(streamId, user, secret);
                rc != GC_ERR_SUCCESS) {
                return rc;
            }
            // The credentials call returns a code but no stream pointer, so the stream is found
            // again by its ID among those the device has open, and the first match gets the
            // handle. strcmp needs the ID text, which is why streamId is a required pointer here.
            for (DataStream* stream : device.OpenedStreams()) {
                // Buffer and size are set afresh for each stream, since GetID takes both by
                // pointer and may change them. A stream whose GetID fails is passed over.
                char id[1024] = {};
                uint64_t size = sizeof id;
                if (stream->GetID(id, &size) == GC_ERR_SUCCESS && std::strcmp(id, streamId) == 0) {
                    return RegisterOwned(stream, streamHandle);
                }
            }
            return int32_t{GC_ERR_ERROR};
        });
}

// Streams, events and the port belong to the device, and the table knows them by plain pointers,
// so an entry left behind would outlive its object. Removal also frees waiting threads: one
// blocked in EventGetData on a stream's event returns GC_ERR_ABORT when that entry goes, and only
// then can the event's destructor, which waits for its holds, finish.
int32_t DevClose(uint64_t devHandle) {
    ModuleRef held;
    Device* device = nullptr;
    if (const int32_t rc = ResolveInitialised(devHandle, TAG_DEVICE, &device, held); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Every handle that reaches into the device goes before the device does.
    auto& table = Table();
    if (Port* port = device->CurrentPort(); port != nullptr) {
        table.Remove(port);
    }
    // The list is read while `held` still pins the device. A stream can have two entries, its
    // event's and its own, and both have to go.
    for (DataStream* stream : device->OpenedStreams()) {
        table.Remove(&stream->StreamEvent());
        table.Remove(stream);
    }
    table.Remove(&device->DeviceEvent());
    // Close waits for every reference to the device, this one included.
    held.Reset();
    // Closes by handle value; `device` must not be used once the reference above is gone.
    table.Close(devHandle);
    return GC_ERR_SUCCESS;
}

int32_t DSAllocAndAnnounceBuffer(uint64_t streamHandle, uint64_t size, uint64_t* bufferHandle) {
    // No private pointer is offered to callers, here or in DSAnnounceBuffer; null is passed, and
    // buffers are told apart by handle.
    return WithModule<DataStream>(
        streamHandle, TAG_DATA_STREAM, bufferHandle != nullptr,
        [&](DataStream& stream) { return stream.AllocAndAnnounceBuffer(size, nullptr, bufferHandle); });
}

int32_t DSAnnounceBuffer(uint64_t streamHandle, void* memory, uint64_t size, uint64_t* bufferHandle) {
    // The memory is the caller's and has to stay valid until the buffer is revoked.
    return WithModule<DataStream>(
        streamHandle, TAG_DATA_STREAM, bufferHandle != nullptr,
        [&](DataStream& stream) { return stream.AnnounceBuffer(memory, size, nullptr, bufferHandle); });
}

int32_t DSQueueBuffer(uint64_t streamHandle, uint64_t bufferHandle) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM,
                                  [&](DataStream& stream) { return stream.QueueBuffer(bufferHandle); });
}

int32_t DSFlushQueue(uint64_t streamHandle) {
    // Discards the buffers in the input pool and in the output queue alike, so filled buffers not
    // yet fetched are lost and have to be queued again.
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [](DataStream& stream) {
        return stream.FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    });
}

int32_t DSStartAcquisition(uint64_t streamHandle) {
    // GENTL_INFINITE sets no limit on the number of buffers, so the acquisition runs until it is
    // stopped. The spare memory is dropped before the start, and so also when the start then
    // fails.
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [](DataStream& stream) {
        stream.DropSpareMemory();
        return stream.StartAcquisition(0, GENTL_INFINITE);
    });
}

int32_t DSStopAcquisition(uint64_t streamHandle) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM,
                                  [](DataStream& stream) { return stream.StopAcquisition(0); });
}

int32_t DSAbortStart(uint64_t streamHandle) {
    // AbortStart reports nothing, so success means only that the handle led to a stream.
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [](DataStream& stream) -> int32_t {
        stream.AbortStart();
        return GC_ERR_SUCCESS;
    });
}

int32_t DSGetInfo(uint64_t streamHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        return stream.GetInfo(command, type, buffer, size);
    });
}

int32_t DSGetBufferID(uint64_t streamHandle, uint64_t slotIndex, uint64_t* bufferHandle) {
    return WithModule<DataStream>(
        streamHandle, TAG_DATA_STREAM, bufferHandle != nullptr,
        [&](DataStream& stream) { return stream.GetBufferID(slotIndex, bufferHandle); });
}

int32_t DSGetBufferInfo(uint64_t streamHandle, uint64_t bufferHandle, int32_t command, int32_t* type,
                        void* destination, uint64_t* size) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        return stream.GetBufferInfo(bufferHandle, command, type, destination, size);
    });
}

int32_t DSGetBufferInfos(uint64_t streamHandle, uint64_t bufferHandle, std::span<BufferInfoQuery> queries) {
    // One lookup serves the whole batch. A failed query does not stop the rest: if the second of
    // three fails, the call still returns GC_ERR_SUCCESS and queries[1].result holds the error, so
    // callers must check every result. With a bad handle no result is written.
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        for (BufferInfoQuery& query : queries) {
            int32_t type = 0;
            // A copy, because GetBufferInfo takes the size by pointer: query.size keeps the
            // caller's value, and the size and type reported back are dropped.
            uint64_t size = query.size;
            query.result = stream.GetBufferInfo(bufferHandle, query.command, &type, query.destination, &size);
        }
        return GC_ERR_SUCCESS;
    });
}

int32_t DSRevokeBuffer(uint64_t streamHandle, uint64_t bufferHandle, void** memory, void** privateData) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        return stream.RevokeBuffer(bufferHandle, memory, privateData);
    });
}

int32_t DSPrefaultBuffer(uint64_t streamHandle, uint64_t bufferHandle, uint64_t bytes) {
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        return stream.PrefaultBuffer(bufferHandle, bytes);
    });
}

int32_t DSExchangeBufferMemory(uint64_t streamHandle, uint64_t bufferHandle,
                               std::unique_ptr<uint8_t[]>& block, uint64_t blockSize) {
    // `block` goes on by reference, so the stream can take the caller's memory and leave other
    // memory in its place. If the prologue fails, it is untouched and still the caller's.
    return WithModule<DataStream>(streamHandle, TAG_DATA_STREAM, [&](DataStream& stream) {
        return stream.ExchangeBufferMemory(bufferHandle, block, blockSize);
    });
}

int32_t GCReadPort(uint64_t handle, uint64_t address, void* buffer, uint64_t* size) {
    // The virtual Read of the module found gives the answer; an event handle gets this far too and
    // is answered by Event's override.
    return WithModule<Base>(handle, kAnyModule,
                            [&](Base& module) { return module.Read(address, buffer, size); });
}

int32_t GCWritePort(uint64_t handle, uint64_t address, const void* buffer, uint64_t* size) {
    return WithModule<Base>(handle, kAnyModule,
                            [&](Base& module) { return module.Write(address, buffer, size); });
}

int32_t GCGetPortURLInfo(uint64_t handle, uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                         uint64_t* size) {
    return WithModule<Base>(handle, kAnyModule, [&](Base& module) {
        return module.GetPortURLInfo(urlIndex, command, type, buffer, size);
    });
}

int32_t GCRegisterEvent(uint64_t moduleHandle, int32_t eventType, uint64_t* eventHandle) {
    if (eventHandle == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    ModuleRef held;
    Event* event = nullptr;
    // `held` lives to the end of the function, as `event` belongs to the module and is used after
    // this call.
    if (const int32_t rc = ChangeEventRegistration(moduleHandle, eventType, true, &event, held);
        rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Closed when it was last unregistered; opened before a handle leads to it.
    event->Reopen();
    // On failure *eventHandle is not written, and the registration made above is taken back
    // through the flag.
    const int32_t rc = RegisterOwned(event, eventHandle);
    if (rc != GC_ERR_SUCCESS) {
        // Nobody can wait on an event without a handle; keep producers from filling it.
        event->SetRegistered(false);
    }
    return rc;
}

int32_t GCUnregisterEvent(uint64_t moduleHandle, int32_t eventType) {
    ModuleRef held;
    Event* event = nullptr;
    if (const int32_t rc = ChangeEventRegistration(moduleHandle, eventType, false, &event, held);
        rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Removing the entry closes the event, so its pending waits return GC_ERR_ABORT. `held` keeps
    // the module, and the event with it, until that is done.
    Table().Remove(event);
    return GC_ERR_SUCCESS;
}

int32_t EventGetData(uint64_t eventHandle, void* buffer, uint64_t* size, uint64_t timeoutMs) {
    // The empty function adds no condition: an item, the time-out, a kill or a close ends the
    // wait. A new-buffer item has 16 bytes, so an 8-byte buffer gives GC_ERR_BUFFER_TOO_SMALL and
    // the item stays queued for another try.
    return EventGetDataWhile(eventHandle, buffer, size, timeoutMs, {});
}

// To end such a wait early, first change what keepWaiting reads, then call EventWake. In the other
// order the waiter could check the old value and go back to sleep.
int32_t EventGetDataWhile(uint64_t eventHandle, void* buffer, uint64_t* size, uint64_t timeoutMs,
                          const std::function<bool()>& keepWaiting) {
    ModuleRef held;
    Event* event = nullptr;
    if (const int32_t rc = ResolveInitialised(eventHandle, TAG_EVENT, &event, held); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // The wait may be long: it keeps the event, not the module reference that a close of the module
    // would have to wait for. Removing the event closes it, which ends this wait even if it has not
    // begun yet.
    const Event::Hold hold = event->Use();
    // The hold must exist before the reference goes; the other way round, a close on another
    // thread could destroy the event in between. From here on only the event may be used, not its
    // module.
    held.Reset();
    return event->GetData(buffer, size, timeoutMs, keepWaiting);
}

// Drops the queued items as well; waits that begin later block as usual.
int32_t EventKill(uint64_t eventHandle) {
    return EndEventWaits(eventHandle, &Event::Kill);
}

// Unlike EventKill this keeps the queued items and also turns away later waits, until
// GCRegisterEvent reopens the event.
int32_t EventClose(uint64_t eventHandle) {
    return EndEventWaits(eventHandle, &Event::Close);
}

// Ends a wait only if its keepWaiting now answers false; a wait begun with EventGetData has none
// and goes on.
int32_t EventWake(uint64_t eventHandle) {
    return EndEventWaits(eventHandle, &Event::Wake);
}

}  // namespace zembrak::GenTL

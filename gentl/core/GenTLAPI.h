#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// The internal GenTL-style API. The camera layer holds only handles from the handle table and reaches
// the modules through these functions, which check that a handle names a module of the expected kind
// (GC_ERR_ERROR otherwise; handles are reused, so a stale one may name another kind), call the module
// operation and register any module object that results. Not exported from the library.

namespace zembrak::GenTL {

// Installs a fresh process transport layer, then opens and registers a transport layer for the caller.
int32_t TLOpen(uint64_t* tlHandle);
int32_t TLClose(uint64_t tlHandle);
int32_t TLUpdateInterfaceList(uint64_t tlHandle, bool* changed);
int32_t TLGetNumInterfaces(uint64_t tlHandle, uint32_t* count);
int32_t TLGetInterfaceID(uint64_t tlHandle, uint32_t index, char* buffer, uint64_t* size);
// A fresh copy of the listed interface with that ID, registered under a handle of its own.
int32_t TLOpenInterface(uint64_t tlHandle, const char* interfaceId, uint64_t* ifHandle);

int32_t IFClose(uint64_t ifHandle);
int32_t IFUpdateDeviceList(uint64_t ifHandle, bool* changed, uint64_t timeoutMs);
int32_t IFGetNumDevices(uint64_t ifHandle, uint32_t* count);
int32_t IFGetDeviceID(uint64_t ifHandle, uint32_t index, char* buffer, uint64_t* size);
int32_t IFGetDeviceInfo(uint64_t ifHandle, const char* deviceId, int32_t command, int32_t* type, void* buffer,
                        uint64_t* size);
int32_t IFGetInfo(uint64_t ifHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size);
int32_t IFOpenDevice(uint64_t ifHandle, const char* deviceId, uint32_t accessFlags, uint64_t* devHandle);
int32_t IFOpenDeviceWithCredentials(uint64_t ifHandle, const char* deviceId, uint32_t accessFlags,
                                    uint64_t* devHandle, const char* userId, const char* password);

int32_t DevGetPort(uint64_t devHandle, uint64_t* portHandle);
int32_t DevGetNumDataStreams(uint64_t devHandle, uint32_t* count);
int32_t DevGetDataStreamID(uint64_t devHandle, uint32_t index, char* buffer, uint64_t* size);
int32_t DevGetInfo(uint64_t devHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size);
int32_t DevOpenDataStream(uint64_t devHandle, const char* streamId, uint64_t* streamHandle);
// Opens the stream of that ID with the connection's credentials (the HTTPS families' stream login) and
// registers it.
int32_t DevOpenDataStreamWithCredentials(uint64_t devHandle, const char* streamId, uint64_t* streamHandle,
                                         const char* userId, const char* password);
// Unregisters the device's port, streams and events, then closes (deletes) the device.
int32_t DevClose(uint64_t devHandle);

// Data streams: the handle must name a data stream.
int32_t DSAllocAndAnnounceBuffer(uint64_t streamHandle, uint64_t size, uint64_t* bufferHandle);
int32_t DSAnnounceBuffer(uint64_t streamHandle, void* memory, uint64_t size, uint64_t* bufferHandle);
int32_t DSQueueBuffer(uint64_t streamHandle, uint64_t bufferHandle);
// Discards both queues (ACQ_QUEUE_ALL_DISCARD).
int32_t DSFlushQueue(uint64_t streamHandle);
int32_t DSStartAcquisition(uint64_t streamHandle);
int32_t DSStopAcquisition(uint64_t streamHandle);
// Ends a DSStartAcquisition of the stream that another thread is in (DataStream::AbortStart).
int32_t DSAbortStart(uint64_t streamHandle);
int32_t DSGetInfo(uint64_t streamHandle, int32_t command, int32_t* type, void* buffer, uint64_t* size);
int32_t DSGetBufferID(uint64_t streamHandle, uint64_t slotIndex, uint64_t* bufferHandle);
int32_t DSGetBufferInfo(uint64_t streamHandle, uint64_t bufferHandle, int32_t command, int32_t* type,
                        void* destination, uint64_t* size);
// One figure of a buffer for DSGetBufferInfos, into `size` bytes at `destination`; `result` is what
// DSGetBufferInfo answers for it.
struct BufferInfoQuery {
    int32_t command = 0;
    void* destination = nullptr;
    uint64_t size = 0;
    int32_t result = 0;
};
// DSGetBufferInfo for several figures of one buffer, with one lookup of the stream: a frame's figures
// cost one handle resolution instead of one each. Answers for the stream; each query has its own result.
int32_t DSGetBufferInfos(uint64_t streamHandle, uint64_t bufferHandle, std::span<BufferInfoQuery> queries);
int32_t DSRevokeBuffer(uint64_t streamHandle, uint64_t bufferHandle, void** memory, void** privateData);
// DataStream::PrefaultBuffer: the first `bytes` of an announced buffer resident before it is queued.
int32_t DSPrefaultBuffer(uint64_t streamHandle, uint64_t bufferHandle, uint64_t bytes);
// DataStream::ExchangeBufferMemory: a delivered buffer's memory for `block`.
int32_t DSExchangeBufferMemory(uint64_t streamHandle, uint64_t bufferHandle,
                               std::unique_ptr<uint8_t[]>& block, uint64_t blockSize);

// Any module kind: every module is a port onto its own description and registers.
int32_t GCReadPort(uint64_t handle, uint64_t address, void* buffer, uint64_t* size);
int32_t GCWritePort(uint64_t handle, uint64_t address, const void* buffer, uint64_t* size);
int32_t GCGetPortURLInfo(uint64_t handle, uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                         uint64_t* size);

int32_t GCRegisterEvent(uint64_t moduleHandle, int32_t eventType, uint64_t* eventHandle);
int32_t GCUnregisterEvent(uint64_t moduleHandle, int32_t eventType);
int32_t EventGetData(uint64_t eventHandle, void* buffer, uint64_t* size, uint64_t timeoutMs);
// Beyond the GenTL functions: EventGetData for a consumer that waits for work of its own too; the wait
// ends with GC_ERR_ABORT once keepWaiting answers false (see Event::GetData), which EventWake makes it ask.
int32_t EventGetDataWhile(uint64_t eventHandle, void* buffer, uint64_t* size, uint64_t timeoutMs,
                          const std::function<bool()>& keepWaiting);
int32_t EventKill(uint64_t eventHandle);
// Beyond the GenTL functions: ends every wait on the event, pending or later, with GC_ERR_ABORT until the
// event is registered again (GCRegisterEvent), for an owner that is stopping its producer.
int32_t EventClose(uint64_t eventHandle);
// Beyond the GenTL functions: makes the pending waits of EventGetDataWhile ask their keepWaiting again.
int32_t EventWake(uint64_t eventHandle);

}  // namespace zembrak::GenTL

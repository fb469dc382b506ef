#pragma once

#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/DeviceBase.h"
#include "ZembrakCameraAPI/Statistics.h"

namespace zembrak::CameraAPI {

// What a camera family's implementation offers the Camera facade. The order of the operations is fixed
// (both implementations follow it); the facade calls only through this interface.
class Camera_impl_base {
public:
    virtual ~Camera_impl_base() = default;

    virtual Error Connect(Handle* handle, AccessMode mode, std::string user, std::string password) = 0;
    virtual Error Connect(Handle* handle, AccessMode mode) = 0;
    virtual Error Disconnect() = 0;
    virtual bool IsConnected() = 0;
    // Start and Stop run the acquisition commands of the camera's description around the stream's own
    // start and stop, as one step for any Stop that overlaps them.
    virtual Error Start(unsigned int stream) = 0;
    virtual Error Start() = 0;
    virtual Error Stop(unsigned int stream) = 0;
    virtual Error Stop() = 0;
    virtual Error GetImage(unsigned int stream, Image* image, unsigned int timeout) = 0;
    virtual Error GetImage(Image* image, unsigned int timeout) = 0;
    virtual Error SetImageCallback(ImageCallback callback, void* user) = 0;
    virtual Error LoadXMLFile(std::string& text, std::string name) = 0;
    virtual char* GetXML(bool reload) = 0;
    virtual Error ReadXML(std::string& text, bool reload) = 0;
    virtual Error ReadRegister(unsigned int address, unsigned int* value) = 0;
    virtual Error WriteRegister(unsigned int address, unsigned int value) = 0;
    virtual Error ReadMemory(unsigned int address, void* buffer, unsigned int length) = 0;
    virtual Error WriteMemory(unsigned int address, void* buffer, unsigned int length) = 0;
    virtual Error SetDeviceEventCallback(DeviceEventCallback callback, void* user) = 0;
    virtual Error SetBufferMode(BufferMode mode, int numBuffers) = 0;
    virtual Error GetBufferMode(BufferMode& mode, int& numBuffers) = 0;
    virtual Error UpdateFirmware(unsigned char* data, int size) = 0;
    virtual Error Reserved1() = 0;
    virtual Error Reserved2() = 0;
    virtual Error GetStatistics(Statistics& statistics) = 0;
    virtual Error GetNumDataStreams(unsigned int* count) = 0;
    // Called by the facade from another thread once the implementation is no longer reachable for new
    // calls, before it disconnects it: ends every wait of the calls still inside (a GetImage, a Start that
    // is opening its stream) and makes them return soon. Disconnect follows once they have returned.
    virtual void Interrupt() = 0;
};

}  // namespace zembrak::CameraAPI

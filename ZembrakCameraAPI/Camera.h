#pragma once

#include <memory>

#include "ZembrakCameraAPI/DeviceBase.h"
#include "ZembrakCameraAPI/Statistics.h"

namespace zembrak::CameraAPI {

class CameraImplSlot;
class CameraDescription;

// The public camera object. It holds only the interface type; every operation goes to the one
// implementation object that Connect creates for the camera's family. The node map reads the
// description through GetXML and reaches registers through the register and memory operations.
//
// Every operation may be called from any thread at any time, also while another thread connects or
// disconnects the camera. Disconnect first ends every wait of calls still inside the implementation
// (GetImage, a Start that is opening its stream), waits until they have returned and only then frees it;
// a call that comes after that answers as on a camera that is not connected (ZBK_ERROR_FAILED, false
// from IsConnected, null from GetXML, ZBK_OK from Disconnect). A Connect while another Connect or a
// Disconnect is under way answers ZBK_ERROR_INVALID_OPERATION, and a Disconnect during a Connect makes
// that Connect fail with it. Destroying the Camera itself stays its owner's business.
//
// The order of the virtual operations is binary interface (the Python module calls through the table).
class ZBK_API Camera : public DeviceBase {
public:
    Camera();
    ~Camera() override;
    // A connected implementation has exactly one owner.
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    Error Connect(Handle* handle, AccessMode mode) override;
    Error Disconnect() override;
    bool IsConnected() override;
    Error Start() override;
    Error Stop() override;
    Error GetImage(Image* image, unsigned int timeout) override;
    Error SetImageCallback(ImageCallback callback, void* user) override;
    InterfaceType GetInterfaceType() override;
    virtual Error Connect(Handle* handle, const char* user, const char* password);
    virtual Error Start(unsigned int stream);
    virtual Error Stop(unsigned int stream);
    virtual Error GetImage(unsigned int stream, Image* image, unsigned int timeout);
    // Register values are the register's four bytes as the camera's port carries them, in host byte
    // order: nothing converts them. GigE Vision registers are big-endian, and the ports of ZBK, HXS and
    // JWD cameras present the same big-endian view, so on a little-endian host a register holding 40000
    // (0x00009C40) reads 0x409C0000, and WriteRegister(address, 33333) stores 0x35820000. Convert with
    // be32toh(value) after reading and write htobe32(number) (<endian.h>). USB3 (ZU3) registers are
    // little-endian and read and write as their number on a little-endian host.
    virtual Error ReadRegister(unsigned int address, unsigned int* value);
    virtual Error WriteRegister(unsigned int address, unsigned int value);
    // `length` bytes from or to the camera's memory at `address`, in the order the port carries them:
    // multi-byte numbers inside keep the camera's byte order (big-endian on GigE Vision cameras).
    virtual Error ReadMemory(unsigned int address, void* buffer, unsigned int length);
    virtual Error WriteMemory(unsigned int address, void* buffer, unsigned int length);
    virtual Error SetDeviceEventCallback(DeviceEventCallback callback, void* user);
    virtual Error SetBufferMode(BufferMode mode, int numBuffers);
    virtual Error GetBufferMode(BufferMode& mode, int& numBuffers);
    // Writes a firmware file to a GigE Vision or ZU3 camera on the calling thread (progress arrives as
    // ZBK_DEVICE_FIRMWARE_IS_UPDATING device events): ZBK_OK once the camera took it,
    // ZBK_ERROR_INVALID_ARGUMENT without data, ZBK_ERROR_FAILED when the update failed. HXS and JWD
    // cameras, which have no firmware update, and a camera without a connection answer ZBK_ERROR_FAILED;
    // ZBK cameras ZBK_ERROR_NOT_IMPLEMENTED.
    virtual Error UpdateFirmware(unsigned char* data, int size);
    virtual Error GetStatistics(Statistics& statistics);
    virtual Error GetNumDataStreams(unsigned int* count);

    // The camera's description text, owned by the implementation and valid until it is read again
    // (reload) or the camera disconnects; null without a connection. A program that reloads or
    // disconnects on other threads copies the text before any of them may do so.
    char* GetXML(bool reload);

private:
    // The node map's source copies the description inside the implementation.
    friend class CameraDescription;

    // Start and Stop around the implementation, with the description's acquisition commands.

    std::unique_ptr<CameraImplSlot> slot_;
};

}  // namespace zembrak::CameraAPI

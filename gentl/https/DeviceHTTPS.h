#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gentl/gev/DeviceGEV.h"
#include "gentl/https/CameraTLS.h"

namespace zembrak::GenTL {

class DataStreamZBKSP;
class ZBKSPClient;

// What HXS and JWD cameras share as devices. They are found by GVCP discovery, so their identity and
// text answers are the GigE Vision device's, but they are opened only with a user ID and a password:
// opening logs in through the family's HTTPS port, creates the one ZBKSP/1.0 data stream and starts the
// GigE Vision device's heartbeat on that port. Closing stops the stream and the heartbeat, gives up
// control (CCP 0) unless the camera was lost, and deletes port and stream.
//
// The heartbeat reads the CCP over HTTPS after half the camera's heartbeat time-out (3000 ms when the
// camera reports 0) has passed without a successful port transaction; these cameras are not asked for
// control at open, so only the read's success counts, not its value. Three failed reads in a row lose
// the camera: "Heartbeat timeout\n" on the device's error event, its stream's waits ended at once.
class DeviceHTTPS : public DeviceGEV {
public:
    static constexpr std::size_t kHeartbeatEventSize = 256;

    // Test seam: cameras serve HTTPS on 443 and ZBKSP/1.0 on 4902 and are trusted as the settings say;
    // tests reach simulators on other local ports with a test CA. Applied to the port and stream that
    // the next open creates.
    struct Endpoints {
        uint16_t httpsPort = 0;
        uint16_t streamPort = 0;
        std::optional<CameraTLS::Trust> trust;
    };

    DeviceHTTPS(const DeviceDiscoveryRecord& record, std::string_view family, int32_t tag);
    ~DeviceHTTPS() override;

    int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                const std::string& password) override;
    // These cameras have no way in without credentials: GC_ERR_NOT_IMPLEMENTED.
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    // Hands the credentials to the stream of that ID (its login when acquisition starts). GC_ERR_ERROR
    // when the device is closed or has no such stream.
    int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                          const std::string& password) override;
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;

    bool IsOpen() const { return open_; }
    DataStreamZBKSP* Stream() const;

    void SetEndpoints(Endpoints endpoints) { endpoints_ = std::move(endpoints); }

protected:
    // The family's port for this camera, not yet open, aimed at the endpoints.
    virtual std::unique_ptr<Port> CreatePort(const Endpoints& endpoints) = 0;
    virtual std::unique_ptr<DataStreamZBKSP> CreateStream(Port& port, const Endpoints& endpoints) = 0;
    std::size_t HeartbeatEventSize() const override { return kHeartbeatEventSize; }

    // Access status and time-stamp frequency. An open device reads them through its own port, where it
    // is logged in. A closed one holds no credentials, so the camera would refuse the read after a login
    // attempt that can take seconds: it answers GC_ERR_HTTPS_READ at once.
    int32_t ReadCamera(uint32_t address, void* buffer, uint64_t size) override;

    // Aims a stream client at the endpoints.
    static void AimStream(ZBKSPClient& client, const Endpoints& endpoints);

private:
    Endpoints endpoints_;
    bool open_ = false;
};

}  // namespace zembrak::GenTL

#pragma once

namespace zembrak::sim {

class GEVSimCamera;

// Something that runs beside the simulated camera's control channel and shares its register map: the
// GVSP stream sender, the TCP stream server and the firmware port plug in here. Started after the
// control channel is up, stopped before it goes down.
class GEVSimService {
public:
    virtual ~GEVSimService() = default;
    virtual void Start(GEVSimCamera& camera) = 0;
    virtual void Stop() = 0;
};

}  // namespace zembrak::sim

#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Acquisition counters of a camera's first data stream, as the stream keeps them. The Python module
// reads the fields by name: their order and widths are binary interface.
class ZBK_API Statistics {
public:
    static constexpr unsigned kStatusQueueSize = 2500;

    Statistics();
    Statistics(const Statistics& other);
    Statistics& operator=(const Statistics& other);
    virtual ~Statistics();

    double frame_rate;
    double data_rate;
    uint32_t latest_image_size;
    uint64_t grabbed_images;
    uint64_t missed_images;
    // One byte per recent frame: its delivery state.
    unsigned char status_queue[kStatusQueueSize];
};

}  // namespace zembrak::CameraAPI

/*
 * Starts the rates, counters and whole status queue at zero; copying duplicates the queue's 2500
 * bytes, so copies share nothing.
 */
#include "ZembrakCameraAPI/Statistics.h"

#include <cstring>

namespace zembrak::CameraAPI {

Statistics::Statistics()
    : frame_rate(0.0),
      data_rate(0.0),
      latest_image_size(0),
      grabbed_images(0),
      missed_images(0),
      status_queue{} {}

Statistics::Statistics(const Statistics& other) = default;
Statistics& Statistics::operator=(const Statistics& other) = default;
Statistics::~Statistics() = default;

}  // namespace zembrak::CameraAPI

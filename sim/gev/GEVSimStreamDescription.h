#pragma once

#include <cstdint>
#include <string>

#include "sim/gev/GEVSimConfig.h"

namespace zembrak::sim {

// The GenApi description of a simulated camera that streams (GEVSimStream): device identity, image
// format (Width, Height, PixelFormat, PayloadSize, TestPattern), acquisition (AcquisitionStart and
// AcquisitionStop, AcquisitionFrameRate), ExposureTime and Gain, and the transport's packet size and
// TCP stream switch, all on the registers GEVSimStream serves. Every feature sits in a category directly
// under "Root", so that an application can open each one by name.
std::string GEVSimStreamDescription(const GEVSimConfig& config, uint32_t maxWidth, uint32_t maxHeight);

}  // namespace zembrak::sim

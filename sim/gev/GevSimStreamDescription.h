#pragma once

#include <cstdint>
#include <string>

#include "sim/gev/GevSimConfig.h"

namespace zembrak::sim {

// The GenApi description of a simulated camera that streams (GevSimStream): device identity, image
// format (Width, Height, PixelFormat, PayloadSize, TestPattern), acquisition (AcquisitionStart and
// AcquisitionStop, AcquisitionFrameRate), ExposureTime and Gain, and the transport's packet size and
// TCP stream switch, all on the registers GevSimStream serves. Every feature sits in a category directly
// under "Root", so that an application can open each one by name.
std::string GevSimStreamDescription(const GevSimConfig& config, uint32_t maxWidth, uint32_t maxHeight);

}  // namespace zembrak::sim

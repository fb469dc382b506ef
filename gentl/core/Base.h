#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/Register.h"

namespace zembrak::GenTL {

// Common base of every transport-layer module. Each module serves its own GenApi description at
// kDescriptionAddress through its port, exactly as a camera serves its description file, and may keep
// a few pseudo-registers of its own.
//
// Sizes are passed by pointer: the capacity of the caller's buffer on entry, the bytes produced on
// success. Every operation returns a GenTLErrorCode.
class Base {
public:
    static constexpr uint32_t kDescriptionAddress = 0x40000000;

    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base();

    int32_t Tag() const { return tag_; }

    virtual int32_t GetID(char* buffer, uint64_t* size) = 0;
    virtual int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                                   uint64_t* size);
    // Serves the description text.
    virtual int32_t Read(uint64_t address, void* buffer, uint64_t* size);
    virtual int32_t Write(uint64_t address, const void* buffer, uint64_t* size) = 0;
    // Stacked access is the one answer shared by every module: GC_ERR_NOT_IMPLEMENTED. Only the ZU3
    // port and stream, which accept a stack and do nothing with it, answer otherwise.
    virtual int32_t ReadStacked(std::span<PortRegisterStackEntry> entries);
    virtual int32_t WriteStacked(std::span<PortRegisterStackEntry> entries);

    std::string_view Description() const { return description_; }
    const std::string& DescriptionFileName() const { return fileName_; }
    Register& Registers() { return registers_; }
    const Register& Registers() const { return registers_; }

protected:
    // A module without a description (events).
    Base() = default;
    Base(std::string_view description, std::string_view fileName);

    // The shared answer of modules that do not support an operation.
    static int32_t NotImplemented() { return GC_ERR_NOT_IMPLEMENTED; }

    int32_t tag_ = -1;
    Register registers_;

private:
    std::string description_;
    uint32_t descriptionAddress_ = 0;
    std::string fileName_;
    int32_t schemaMajor_ = 1;
    int32_t schemaMinor_ = 1;
    int32_t fileMajor_ = 1;
    int32_t fileMinor_ = 1;
    int32_t fileSubminor_ = 1;
};

}  // namespace zembrak::GenTL

#pragma once

// The constructors, destructor and assignment every handle class shares: a
// fresh record with the class's own kind texts, or a copy of another record.
#define ZBK_FEATURE_HANDLE_BASICS(Class)                               \
    Class::Class() {                                                   \
        SetKind(#Class, "class zembrak::CameraAPI::GenICam::" #Class); \
    }                                                                  \
    Class::Class(const Class& other) = default;                        \
    Class::~Class() = default;                                         \
    Class& Class::operator=(const Class& other) {                      \
        ITypeBase::operator=(other);                                   \
        return *this;                                                  \
    }

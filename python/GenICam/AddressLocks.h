#pragma once

#include <mutex>

namespace zembrak_python::GenICam {

// A small fixed table of mutexes, one picked by an object's address. The library hands out texts that
// live inside a node map or a feature handle, where the next call on that object may replace them; a
// binding that copies such a text holds the object's mutex from the call until the copy is made, so
// two threads calling on one object never free each other's text. Objects that share a mutex only wait
// for each other. A thread holds at most one of these at a time, and never while it waits for the
// interpreter lock.
class AddressLocks {
public:
    static std::mutex& For(const void* object);
};

}  // namespace zembrak_python::GenICam

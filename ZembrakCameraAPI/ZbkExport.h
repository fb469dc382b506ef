#pragma once

// Marks the classes and functions that the shared library exports. Everything
// else in the library is compiled with hidden visibility.
#define ZBK_API __attribute__((visibility("default")))

#pragma once

namespace zembrak::GenTL {

// The socket classes' report of a failed system call on standard output:
// "[ERROR] : <system message> (code <n>)". Nothing is printed for code 0.
void PrintSystemError(int code);

}  // namespace zembrak::GenTL

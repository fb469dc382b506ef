#pragma once

#include <cstddef>
#include <string>

// Overwriting secrets (passwords, session cookies, Authorization texts) before their memory is freed or
// reused, with stores the compiler cannot leave out (explicit_bzero): a freed block keeps its bytes until
// it is handed out again, so anything that reads the heap later would find them.
namespace zembrak::platform::SecureWipe {

void Bytes(void* data, std::size_t size);

// The text's whole buffer, also past its length (what an earlier, longer value left there), then empties
// it. The buffer itself stays with the text.
void Text(std::string& text);

// A heap block handed out by malloc, all of its usable size, just before it is freed.
void HeapBlock(void* block);

// The stack below the caller, as deep as the functions a thread calls go (a TLS write of a request that
// carries a session cookie, say), just before the thread ends: the C library keeps a finished thread's
// stack for the next thread it starts, unwiped. Called last by the library's threads that may handle
// secrets.
void ThreadStack();

}  // namespace zembrak::platform::SecureWipe

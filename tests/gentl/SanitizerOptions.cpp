// Under AddressSanitizer or ThreadSanitizer an allocation that cannot be met aborts the process by
// default; the buffer tests need it to fail the way it does in production, with a null result.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

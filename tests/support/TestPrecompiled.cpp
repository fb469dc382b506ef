// The program that precompiles the headers shared by every test program (tests/CMakeLists.txt): the test
// programs reuse its precompiled header, so it is built with their flags. It has no test of its own.
int main() {
    return 0;
}

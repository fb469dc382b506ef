// A camera application in a process of its own, for the secret scan: it finds the one HXS or JWD camera
// of its network, connects with the user and password given, streams one frame when that works, lets go
// of everything, and then looks through its own heap and anonymous memory for the secrets it was handed
// (password, session cookie, the user's Authorization text). It writes one line per finding, or "clean",
// to the report file.
//
//   secret_scan_child REPORT ok|fail USER PASSWORD [COOKIE]
//
// The secrets come only as the program's arguments, which live on its initial stack; the program itself
// never copies them into the memory it searches.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"

namespace {

using namespace zembrak::CameraAPI;

enum Exit { kDone = 0, kUsage = 1, kNoCamera = 2, kUnexpectedConnect = 3, kNoFrame = 4 };

// Connects, streams a frame on success and disconnects; the manager and the camera are gone afterwards.
int Exercise(bool expectConnect, const char* user, const char* password) {
    DeviceManager manager;
    unsigned count = 0;
    if (manager.Update() != ZBK_OK || manager.GetNumberOfCameras(&count) != ZBK_OK || count != 1) {
        return kNoCamera;
    }
    Handle handle;
    if (manager.GetCameraHandle(0, &handle) != ZBK_OK) {
        return kNoCamera;
    }
    Camera camera;
    const bool connected = camera.Connect(&handle, user, password) == ZBK_OK;
    if (connected != expectConnect) {
        return kUnexpectedConnect;
    }
    int result = kDone;
    if (connected) {
        Image image;
        if (camera.Start() != ZBK_OK || camera.GetImage(&image, 10000) != ZBK_OK) {
            result = kNoFrame;
        }
        camera.Stop();
    }
    camera.Disconnect();
    return result;
}

struct Needle {
    const char* name;
    const char* bytes;
    size_t size;
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZBK_SCAN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZBK_SCAN_UNDER_ASAN 1
#endif

#if defined(ZBK_SCAN_UNDER_ASAN)
// AddressSanitizer's shadow of the address space (x86-64): its own bookkeeping, much of it never mapped in.
constexpr unsigned long kShadowStart = 0x7fff8000UL;
constexpr unsigned long kShadowEnd = 0x10007fff8000UL;
#endif

// memmem without the sanitizer's checks: the scan reads freed blocks and the sanitizer's red zones too,
// which is where a secret that was not wiped would be.
#if defined(ZBK_SCAN_UNDER_ASAN)
__attribute__((no_sanitize("address")))
#endif
bool Contains(const char* memory, size_t size, const char* needle, size_t length) {
    if (length == 0 || size < length) {
        return false;
    }
    for (size_t at = 0; at + length <= size; ++at) {
        size_t k = 0;
        while (k < length && memory[at + k] == needle[k]) {
            ++k;
        }
        if (k == length) {
            return true;
        }
    }
    return false;
}

// Every readable and writable mapping without a file behind it: the heap, the other malloc arenas and
// the threads' stacks.
void Scan(const Needle* needles, size_t count, std::FILE* report) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        std::fprintf(report, "no /proc/self/maps\n");
        return;
    }
    bool found = false;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[8] = {};
        char path[256] = {};
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %255s", &start, &end, permissions, path) < 3) {
            continue;
        }
        const std::string_view where(path);
        const bool anonymous = where.empty() || where == "[heap]";
        if (!anonymous || permissions[0] != 'r' || permissions[1] != 'w') {
            continue;
        }
#if defined(ZBK_SCAN_UNDER_ASAN)
        if (start < kShadowEnd && end > kShadowStart) {
            continue;
        }
#endif
        const auto* memory = reinterpret_cast<const char*>(start);
        for (size_t i = 0; i < count; ++i) {
            if (Contains(memory, end - start, needles[i].bytes, needles[i].size)) {
                std::fprintf(report, "%s in %lx-%lx %s\n", needles[i].name, start, end,
                             where.empty() ? "(anonymous)" : path);
                found = true;
            }
        }
    }
    std::fclose(maps);
    if (!found) {
        std::fprintf(report, "clean\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s REPORT ok|fail USER PASSWORD [COOKIE]\n", argv[0]);
        return kUsage;
    }
    const char* user = argv[3];
    const char* password = argv[4];
    const int exercised = Exercise(std::strcmp(argv[2], "ok") == 0, user, password);

    // The Authorization texts (HTTP Digest and the stream's) all begin with the user's Digest parameter.
    char authorization[256];
    const int length = std::snprintf(authorization, sizeof authorization, "username=\"%s\"", user);
    const char* cookie = argc == 6 ? argv[5] : nullptr;
    // A freed block's first bytes become the allocator's list pointers: the second half of a secret
    // outlives its first.
    const auto tail = [](const char* text) {
        const size_t size = std::strlen(text);
        return Needle{"", text + size / 2, size - size / 2};
    };
    Needle needles[] = {
        {"password", password, std::strlen(password)},
        tail(password),
        {"authorization", authorization, static_cast<size_t>(length)},
        cookie != nullptr ? Needle{"cookie", cookie, std::strlen(cookie)} : Needle{},
        cookie != nullptr ? tail(cookie) : Needle{},
    };
    needles[1].name = "password tail";
    needles[4].name = "cookie tail";
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        return kUsage;
    }
    Scan(needles, cookie != nullptr ? 5 : 3, report);
    std::fclose(report);
    return exercised;
}

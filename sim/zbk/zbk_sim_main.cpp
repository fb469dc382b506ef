// Runs one simulated ZBK camera until standard input closes. Prints the camera's address first, so that a
// script can point a client at it:  zbk_sim_zbk_camera [--frame-size N] [--udp-interval-ms N]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "sim/zbk/ZBKSimCamera.h"

int main(int argc, char** argv) {
    size_t frameSize = 20000;
    long udpIntervalMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frame-size") == 0) {
            frameSize = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--udp-interval-ms") == 0) {
            udpIntervalMs = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    zembrak::sim::ZBKSimCamera camera;
    camera.SetFrameSize(frameSize);
    std::printf("%s\n", camera.Address().c_str());
    std::fflush(stdout);

    // Frames over UDP are pushed by the camera at a steady rate once a client has announced itself.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread pusher([&] {
        std::unique_lock lock(mutex);
        while (udpIntervalMs > 0 &&
               !done.wait_for(lock, std::chrono::milliseconds(udpIntervalMs), [&] { return finished; })) {
            lock.unlock();
            camera.PushUDPFrame();
            lock.lock();
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    pusher.join();
    return 0;
}

/*
 * Takes locks on files in a temporary directory, from two processes or twice in one, and checks
 * who ends up holding them. Acquire reports failure through a LockFile that is not held and an
 * error code, which is timed_out when another holder outlasts the timeout. Release, or assigning
 * an empty LockFile over the holder, frees the lock for the next Acquire.
 */
#include "platform/LockFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "tests/netns/ForkedRun.h"
#include "tests/support/Eventually.h"

using namespace std::chrono_literals;
using zembrak::platform::LockFile;

namespace {}  // namespace

TEST(LockFile, NameIsTheHexOfTheSerial) {
    EXPECT_EQ(LockFile::FileNameForSerial("AB12"), "zembrak-41423132.lock");
    EXPECT_EQ(LockFile::FileNameForSerial(""), "zembrak-.lock");
    // The length 7 covers five path characters, 0xff and the newline. The slash becomes 2f, so
    // none reaches the file name, and 0xff must stay two digits even where char is signed.
    const std::string hostile("../x/\xff\n", 7);
    EXPECT_EQ(LockFile::FileNameForSerial(hostile), "zembrak-2e2e2f782fff0a.lock");
}

TEST(LockFile, ExcludesAnotherProcessUntilReleased) {
    TempDir dir;
    const auto path = dir.path() / LockFile::FileNameForSerial("CAM-1");
    std::error_code ec;
    LockFile held = LockFile::Acquire(path, 0ms, ec);
    ASSERT_TRUE(held.Held()) << ec.message();

    const int blocked = zembrak::testing::RunForked([&] {
                            std::error_code childEc;
                            LockFile l = LockFile::Acquire(path, 200ms, childEc);
                            // Exit code 0 needs both signs of a timeout; failing for another
                            // reason counts as an error.
                            return !l.Held() && childEc == std::errc::timed_out ? 0 : 1;
                        }).exitCode;
    EXPECT_EQ(blocked, 0) << "a second process got the lock while it was held";

    // The child waits while the parent still holds the lock, then gets it after the release.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A forked child shares the parent's open lock file, and with it the lock, until it closes it.
        held.Release();
        close(ready[0]);
        std::error_code childEc;
        const char started = 1;
        (void)!write(ready[1], &started, 1);
        LockFile l = LockFile::Acquire(path, 30s, childEc);
        // _exit skips the exit handlers and destructors that the child inherited from the test
        // process.
        _exit(l.Held() ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of hanging.
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    // The byte only says that the child is about to call Acquire. Releasing before it blocks could
    // let it succeed without ever waiting.
    EXPECT_TRUE(zembrak::test::WaitUntilProcessBlocks(pid));  // the child waits for the lock
    held.Release();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waiting process never got the lock";
}

TEST(LockFile, TwoHoldersInOneProcessExcludeEachOther) {
    TempDir dir;
    const auto path = dir.path() / "one.lock";
    std::error_code ec;
    LockFile first = LockFile::Acquire(path, 0ms, ec);
    ASSERT_TRUE(first.Held());
    LockFile second = LockFile::Acquire(path, 20ms, ec);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(ec, std::errc::timed_out);

    // The move hands the lock over without freeing it, so it is the assignment to moved that lets
    // second in, even with a zero timeout.
    LockFile moved = std::move(first);
    EXPECT_FALSE(first.Held());
    moved = LockFile();  // releases
    second = LockFile::Acquire(path, 0ms, ec);
    EXPECT_TRUE(second.Held()) << ec.message();
}

TEST(LockFile, RefusesSymlinksAndNonRegularFiles) {
    TempDir dir;
    const auto target = dir.path() / "target";
    const auto link = dir.path() / "link.lock";
    // The target does not exist yet, so following the link with a creating open would leave a file
    // behind, which is checked below.
    std::filesystem::create_symlink(target, link);
    std::error_code ec;
    LockFile viaLink = LockFile::Acquire(link, 0ms, ec);
    EXPECT_FALSE(viaLink.Held());
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels) << ec.message();
    EXPECT_FALSE(std::filesystem::exists(target)) << "the symlink was followed and its target created";

    // Now the target exists, so a missing file can no longer be the cause of the refusal.
    std::ofstream(target) << "x";
    viaLink = LockFile::Acquire(link, 0ms, ec);
    EXPECT_FALSE(viaLink.Held()) << "a symlink to an existing file was followed";

    const auto fifo = dir.path() / "fifo.lock";
    // Nobody has the other end of this FIFO open, so a blocking one-way open in Acquire would hang
    // the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    LockFile onFifo = LockFile::Acquire(fifo, 0ms, ec);
    EXPECT_FALSE(onFifo.Held());
    EXPECT_TRUE(ec);
}

TEST(LockFile, CreatesAReadableFileAndDefaultsToASharedFolder) {
    TempDir dir;
    const auto path = dir.path() / "new.lock";
    std::error_code ec;
    LockFile l = LockFile::Acquire(path, 0ms, ec);
    ASSERT_TRUE(l.Held());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 0004 is the read bit for others, which a umask such as 077 would clear at creation.
    EXPECT_EQ(st.st_mode & 0004, 0004u) << "other users must be able to open the lock file";

    const auto folder = LockFile::DefaultDirectory();
    EXPECT_TRUE(folder == "/run/lock" || folder == "/tmp" ||
                (getenv("XDG_RUNTIME_DIR") != nullptr && folder == getenv("XDG_RUNTIME_DIR")));
    // For root the choice is fixed when /run/lock exists, whatever XDG_RUNTIME_DIR says.
    if (geteuid() == 0 && std::filesystem::is_directory("/run/lock")) {
        EXPECT_EQ(folder, "/run/lock");
    }
}

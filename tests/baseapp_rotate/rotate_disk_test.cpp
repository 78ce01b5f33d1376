// Full disks, on a small tmpfs mounted in the sandbox's private mount namespace.
#include <sys/mount.h>

#include <random>

#include "baseapp_rotate/rotate_util.h"

namespace {

using namespace rotate_test;
using baseapp::RotatingFileWriter;

constexpr int64_t kDay = 24LL * 3600 * 1000;

class DiskTest : public ScratchDir {
protected:
    void SetUp() override {
        // Mounting outside the sandbox would change this machine.
        if (getenv("SANDBOX_DIR") == nullptr) GTEST_SKIP() << "runs only inside tests/sandbox/sandbox-run";
        ScratchDir::SetUp();
    }
    void Mount(const char* size) {
        std::string opts = std::string("size=") + size + ",mode=0755";
        ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()), 0) << strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        if (getenv("SANDBOX_DIR") != nullptr) ScratchDir::TearDown();
    }
    // Fills the file system to the last byte.
    void Fill(const fs::path& p) {
        FILE* f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'f');
        while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        fclose(f);
        while (true) {  // the last partial page
            FILE* g = fopen(p.c_str(), "ab");
            bool ok = fputc('f', g) != EOF && fflush(g) == 0;
            fclose(g);
            if (!ok) break;
        }
    }
    bool mounted_ = false;
};

TEST_F(DiskTest, FullDiskLosesOnlyTheRecordsItCannotHold) {
    Mount("64k");
    RotatingFileWriter w(Opts(1 << 20));
    ASSERT_TRUE(w.Write("before\n"));
    Fill(dir_ / "filler");
    std::string page(5000, 'p');
    auto r = w.Write(page + "\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find("No space left on device"), std::string::npos) << r.error().Message();
    EXPECT_FALSE(w.Write(page + "\n").has_value());

    fs::remove(dir_ / "filler");
    ASSERT_TRUE(w.Write("after\n"));
    // The page of the file that "before" started has room for most of a record: the
    // disk takes the head of each big record and then refuses the rest. A record that
    // cannot be written whole leaves nothing behind, so the next one starts its own line.
    EXPECT_EQ(ReadFile(dir_ / "app.log"), "before\nafter\n");
}

TEST_F(DiskTest, CompressionThatRunsOutOfSpaceKeepsThePlainBackup) {
    Mount("1m");
    const int64_t now = NowMs();
    const std::string big = BackupAt(now - 2 * kDay);
    const std::string small = BackupAt(now - kDay);
    std::string noise(700 << 10, '\0');  // random bytes do not shrink: no room for a copy
    std::mt19937 rng(7);
    for (auto& c : noise) c = static_cast<char>(rng());
    WriteFile(dir_ / big, noise);
    WriteFile(dir_ / small, "small backup\n");

    RotatingFileWriter w(Opts(1 << 20, true));
    ASSERT_TRUE(w.Write("start\n"));
    // Oldest first: once the small backup is compressed the big one was tried.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / (small + ".gz")) && !fs::exists(dir_ / small); }))
        << testing::PrintToString(List(dir_));
    w.Close();
    EXPECT_EQ(ReadFile(dir_ / big), noise);
    EXPECT_FALSE(fs::exists(dir_ / (big + ".gz")));
    EXPECT_FALSE(HasTemp(dir_)) << testing::PrintToString(List(dir_));
    EXPECT_EQ(ReadGz(dir_ / (small + ".gz")), "small backup\n");
}

}  // namespace

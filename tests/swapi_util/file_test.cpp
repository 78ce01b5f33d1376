// Files, directories and the executable's own path, in a temporary directory.
#include "swapi/swfile.h"
#include "swapi/swthrd.h"

#include "common/forced_unwind.h"
#include "common/late.h"
#include "swapi_util/tempdir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The loads' reads, through the linker's --wrap of fread: a thread that names itself
// here is asked to end (deferred) as it starts its next read, with its file open.
std::atomic<pthread_t> g_cancelAtRead{};

}  // namespace

extern "C" size_t __real_fread(void* buffer, size_t size, size_t count, FILE* stream);
extern "C" size_t __wrap_fread(void* buffer, size_t size, size_t count, FILE* stream)
{
    pthread_t self = pthread_self();
    if (pthread_equal(g_cancelAtRead.load(), self) != 0) {
        g_cancelAtRead = pthread_t{};
        (void)pthread_cancel(self);
    }
    return __real_fread(buffer, size, count, stream);
}

namespace {

using FileOps = TempDir;

TEST_F(FileOps, UpdateWritesReplacesAndAppends)
{
    EXPECT_EQ(sw_file_update(P("f").c_str(), "wb", "hello", 5), 5);
    EXPECT_EQ(Read("f"), "hello");
    EXPECT_EQ(sw_file_update(P("f").c_str(), "ab", "!!", 2), 2);
    EXPECT_EQ(Read("f"), "hello!!");
    EXPECT_EQ(sw_file_update(P("f").c_str(), "wb", "", 0), 0);  // opened and truncated
    EXPECT_TRUE(std::filesystem::exists(P("f")));
    EXPECT_EQ(Read("f"), "");
    EXPECT_EQ(sw_file_update(P("t").c_str(), "w", "200\n", 4), 4);
    EXPECT_EQ(Read("t"), "200\n");
}

TEST_F(FileOps, UpdateRefusesBadArgumentsAndTouchesNothing)
{
    Write("f", "keep");
    EXPECT_EQ(sw_file_update(P("f").c_str(), "wb", nullptr, 0), -1);
    EXPECT_EQ(sw_file_update(P("f").c_str(), "wb", "x", -1), -1);
    EXPECT_EQ(sw_file_update(nullptr, "wb", "x", 1), -1);
    EXPECT_EQ(sw_file_update(P("f").c_str(), nullptr, "x", 1), -1);
    EXPECT_EQ(Read("f"), "keep");
    EXPECT_EQ(sw_file_update(P("no/such").c_str(), "wb", "x", 1), -1);
}

TEST_F(FileOps, UpdateReportsAWriteRefusedAtTheClose)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(sw_file_update("/dev/full", "wb", "x", 1), -1);
}

// Descriptors of this process open on `path`.
std::vector<int> DescriptorsOn(const std::string& path)
{
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return fds;
    while (const dirent* e = readdir(d)) {
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (e->d_name[0] != '.' && readlink(link.c_str(), target, sizeof target - 1) >= 0 && path == target)
            fds.push_back(atoi(e->d_name));
    }
    closedir(d);
    return fds;
}

// Descriptors of this process open for writing on `path`: for each, whether it is
// closed on exec.
std::vector<bool> WritersOn(const std::string& path)
{
    std::vector<bool> writers;
    for (const int fd : DescriptorsOn(path)) {
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            writers.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return writers;
}

// The mode is read as fopen reads it, on a file that holds "keep" before each call.
TEST_F(FileOps, UpdateTakesTheModeAsFopenDoes)
{
    const struct {
        const char* mode;
        int result;
        const char* after;
    } cases[] = {
        {"w", 2, "ab"},          {"wb", 2, "ab"},    {"a", 2, "keepab"}, {"ab+", 2, "keepab"},
        {"r+", 2, "abep"},       {"rb+", 2, "abep"}, {"r+b", 2, "abep"}, {"wx", -1, "keep"},
        {"z", -1, "keep"},       {"", -1, "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Write("f", "keep");
        EXPECT_EQ(sw_file_update(P("f").c_str(), c.mode, "ab", 2), c.result);
        EXPECT_EQ(Read("f"), c.after);
        EXPECT_TRUE(DescriptorsOn(P("f")).empty());
    }
    EXPECT_EQ(sw_file_update(P("new").c_str(), "r+", "ab", 2), -1);  // reading needs the file
    EXPECT_FALSE(std::filesystem::exists(P("new")));
    EXPECT_EQ(sw_file_update(P("new").c_str(), "wx", "ab", 2), 2);
    EXPECT_EQ(Read("new"), "ab");
}

// A write that hangs (a stuck file system: here a pipe nobody reads yet). Its file is
// not inherited by programs started meanwhile, and a thread cancelled in it (a thread
// object ended by force) is not cancelled with the file open: it finishes the write,
// closes the file, and ends at its next cancellation point.
TEST_F(FileOps, UpdateThatHangsIsClosedOnExecAndNotCancelledWithItsFileOpen)
{
    const std::string path = P("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Writer {
        std::string path;
        std::vector<char> bytes = std::vector<char>(256 * 1024, 'x');  // more than the pipe takes
        std::atomic<int> written{-2};
        std::atomic<bool> pastTheWrite{false};
    } w{path};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* w = static_cast<Writer*>(arg);
                      w->written = sw_file_update(w->path.c_str(), "wb", w->bytes.data(),
                                                  static_cast<int>(w->bytes.size()));
                      pthread_testcancel();
                      w->pastTheWrite = true;
                      return nullptr;
                  },
                  &w),
              0);
    // The write is under way once the pipe is full.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WritersOn(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(WritersOn(path), std::vector<bool>{true});
    ASSERT_EQ(pthread_cancel(thread), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.written.load(), -2);  // still writing

    size_t drained = 0;
    char buffer[65536];
    for (;;) {
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n <= 0)
            break;  // the writer closed
        drained += static_cast<size_t>(n);
    }
    void* end = nullptr;
    ASSERT_EQ(pthread_join(thread, &end), 0);
    close(reader);
    EXPECT_EQ(end, PTHREAD_CANCELED);  // at the cancellation point after the write
    EXPECT_FALSE(w.pastTheWrite.load());
    EXPECT_EQ(w.written.load(), 256 * 1024);
    EXPECT_EQ(drained, 256u * 1024u);
    EXPECT_TRUE(WritersOn(path).empty());
}

// A load in a thread that is asked to end while its file is open (a thread object
// ended by force while it reads) is not cut short between the open and the close: it
// reads the whole file, closes it and ends at the next cancellation point after the
// load. The request comes from the load's own read (the seam below), so it finds the
// file open.
TEST_F(FileOps, LoadIsNotCancelledWithItsFileOpen)
{
    const std::string content(100 * 1024, 'y');
    Write("f", content);
    struct Reader {
        std::string path;
        std::vector<char> buffer = std::vector<char>(200 * 1024);
        std::atomic<int> got{-2};
        std::atomic<bool> pastTheLoad{false};
    } r{P("f")};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* r = static_cast<Reader*>(arg);
                      g_cancelAtRead = pthread_self();
                      r->got = sw_file_load(r->path.c_str(), "rb", r->buffer.data(),
                                            static_cast<int>(r->buffer.size()));
                      pthread_testcancel();
                      r->pastTheLoad = true;
                      return nullptr;
                  },
                  &r),
              0);
    void* end = nullptr;
    ASSERT_EQ(pthread_join(thread, &end), 0);
    EXPECT_EQ(end, PTHREAD_CANCELED);  // at the cancellation point after the load
    EXPECT_FALSE(r.pastTheLoad.load());
    EXPECT_EQ(r.got.load(), static_cast<int>(content.size()));
    EXPECT_TRUE(std::equal(content.begin(), content.end(), r.buffer.begin()));
    EXPECT_TRUE(DescriptorsOn(P("f")).empty());
}

// A thread already asked to end when it calls a whole-file function ends in the open:
// nothing is opened, nothing written, nothing read, the call never returns.
TEST_F(FileOps, AThreadAskedToEndEndsInTheOpenWithNothingOpened)
{
    Write("in", "content");
    struct Case {
        const char* what;
        std::function<int(const std::string& in, const std::string& out)> call;
    };
    const Case cases[] = {
        {"update", [](const std::string&, const std::string& out) { return sw_file_update(out.c_str(), "wb", "x", 1); }},
        {"load",
         [](const std::string& in, const std::string&) {
             char buffer[16];
             return sw_file_load(in.c_str(), "rb", buffer, sizeof buffer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Run {
            const Case* c;
            std::string in, out;
            std::atomic<int> result{-2};
        } run{&c, P("in"), P("out")};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, nullptr,
                      [](void* arg) -> void* {
                          auto* run = static_cast<Run*>(arg);
                          const testutil::StackMarksCleared cleared;
                          (void)pthread_cancel(pthread_self());  // pending: deferred cancellation
                          run->result = run->c->call(run->in, run->out);
                          return nullptr;
                      },
                      &run),
                  0);
        void* end = nullptr;
        ASSERT_EQ(pthread_join(thread, &end), 0);
        EXPECT_EQ(end, PTHREAD_CANCELED);
        EXPECT_EQ(run.result.load(), -2);
        EXPECT_FALSE(std::filesystem::exists(P("out")));
        EXPECT_TRUE(DescriptorsOn(P("in")).empty());
    }
}

// A thread object whose update waits in the open (a FIFO nobody reads: a stuck mount
// behaves alike) is ended by sw_thrd_destroy's forced stop once its time runs out, not
// when the open returns; nothing of the file stays open. Should the stop not come, a
// reader opens the FIFO after kNoReaderMs, so a wrong stop shows as a slow one.
TEST_F(FileOps, ThreadObjectWaitingInAnUpdatesOpenIsEndedByItsForcedStop)
{
    constexpr int kStopMs = 500;
    constexpr auto kNoReaderMs = std::chrono::milliseconds(3000);
    int round = 0;
    const auto stop = [&]() -> double {
        const std::string path = P("fifo" + std::to_string(round++));
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        struct Writer {
            std::string path;
            std::atomic<int> written{-2};
        } w{path};
        ThreadControlBlock* t = sw_thrd_create(
            "fifo writer", 0, 256 * 1024,
            [](void* arg, void*) -> int32_t {
                auto* w = static_cast<Writer*>(arg);
                const testutil::StackMarksCleared cleared;
                w->written = sw_file_update(w->path.c_str(), "wb", "x", 1);
                return -1;
            },
            &w, nullptr);
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return 1e9;
        sw_thrd_resume(t);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sw_thrd_isBusy(t) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the open

        std::atomic<bool> stopped{false};
        std::thread reader([&] {
            const auto until = std::chrono::steady_clock::now() + kNoReaderMs;
            while (!stopped && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stopped)
                return;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // lets the open return
            while (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            char sink[16];
            while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
            }
            if (fd >= 0)
                close(fd);
        });
        const auto start = std::chrono::steady_clock::now();
        sw_thrd_destroy(t, kStopMs);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        stopped = true;
        reader.join();
        EXPECT_GE(ms, kStopMs) << "stopped before its time ran out";
        EXPECT_EQ(w.written.load(), -2) << "the open returned";
        EXPECT_TRUE(DescriptorsOn(path).empty());
        return ms;
    };
    EXPECT_LE(testutil::QuickestWithin(3, kStopMs * 1.1, stop), kStopMs * 1.1)
        << "the stop waited for the open (" << kNoReaderMs.count() << " ms) instead of forcing it";
}

TEST_F(FileOps, SizeAndLoad)
{
    Write("f", std::string("a\0b", 3));
    Write("empty", "");
    EXPECT_EQ(sw_file_getSize(P("f").c_str()), 3);
    EXPECT_EQ(sw_file_getSize(P("empty").c_str()), 0);
    EXPECT_EQ(sw_file_getSize(P("missing").c_str()), -1);
    EXPECT_EQ(sw_file_getSize(nullptr), -1);

    char buf[8];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(sw_file_load(P("f").c_str(), "rb", buf, 3), 3);
    EXPECT_EQ(std::string(buf, 4), std::string("a\0bz", 4));  // no terminator added
    EXPECT_EQ(sw_file_load(P("f").c_str(), "rb", buf, 2), -1);  // one byte short
    EXPECT_EQ(sw_file_load(P("missing").c_str(), "rb", buf, 8), -1);
    EXPECT_EQ(sw_file_load(P("f").c_str(), "rb", buf, -1), -1);
    EXPECT_EQ(sw_file_load(P("f").c_str(), "rb", nullptr, 8), -1);
    // An empty file is not even opened: a mode fopen rejects still gives 0.
    EXPECT_EQ(sw_file_load(P("empty").c_str(), "no-such-mode", buf, 0), 0);
}

TEST_F(FileOps, CopyHonoursFailIfExists)
{
    Write("src", "new content");
    Write("dst", "old");
    Write("empty", "");
    EXPECT_EQ(sw_file_copy(P("src").c_str(), P("dst").c_str(), 1), -1);
    EXPECT_EQ(Read("dst"), "old");
    EXPECT_EQ(sw_file_copy(P("src").c_str(), P("dst").c_str(), 0), 11);
    EXPECT_EQ(Read("dst"), "new content");
    EXPECT_EQ(sw_file_copy(P("empty").c_str(), P("e2").c_str(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(P("e2")));
    EXPECT_EQ(sw_file_copy(P("missing").c_str(), P("x").c_str(), 0), -1);
    EXPECT_FALSE(std::filesystem::exists(P("x")));
    EXPECT_EQ(sw_file_copy(nullptr, P("x").c_str(), 0), -1);
}

TEST_F(FileOps, RenameDeleteExists)
{
    Write("a", "1");
    EXPECT_EQ(sw_file_exists(P("a").c_str()), 1);
    EXPECT_EQ(sw_file_rename(P("a").c_str(), P("b").c_str()), 0);
    EXPECT_EQ(sw_file_exists(P("a").c_str()), 0);
    EXPECT_EQ(sw_file_exists(P("b").c_str()), 1);
    EXPECT_EQ(sw_file_delete(P("b").c_str()), 0);
    EXPECT_EQ(sw_file_exists(P("b").c_str()), 0);
    errno = 0;
    EXPECT_EQ(sw_file_delete(P("b").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
    EXPECT_EQ(sw_dir_exists(P("d").c_str()), 1);
    EXPECT_EQ(sw_file_exists(P("d").c_str()), 1);  // any kind of file
    EXPECT_EQ(sw_file_delete(P("d").c_str()), 0);  // an empty directory goes too
    EXPECT_EQ(sw_dir_exists(P("d").c_str()), 0);
    EXPECT_EQ(sw_dir_exists(nullptr), 0);
}

TEST_F(FileOps, CreateCountsTheLevelsItMade)
{
    ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
    EXPECT_EQ(sw_dir_create(P("a/b/c").c_str()), 2);
    EXPECT_TRUE(IsDir("a/b/c"));
    EXPECT_EQ(sw_dir_create(P("a/b/c").c_str()), 0);
    EXPECT_EQ(sw_dir_create(P("a//b///c/").c_str()), 0);  // repeated and trailing separators
    EXPECT_EQ(sw_dir_create("/tmp"), 0);
    EXPECT_EQ(sw_dir_create(P("x\\y").c_str()), 2);  // '\' is a separator too
    EXPECT_TRUE(IsDir("x/y"));
    EXPECT_EQ(sw_dir_create(P("t/").c_str()), 1);
    EXPECT_EQ(sw_dir_create(nullptr), -1);
}

TEST_F(FileOps, CreateStopsAtALevelThatIsAFile)
{
    ASSERT_EQ(sw_dir_create(P("m").c_str()), 1);
    Write("m/file", "x");
    EXPECT_EQ(sw_dir_create(P("m/file/sub/deeper").c_str()), 0);
    EXPECT_EQ(sw_dir_create(P("n/file2").c_str()), 2);
    Write("n/f", "x");
    EXPECT_EQ(sw_dir_create(P("n/f/g").c_str()), 0);
}

TEST_F(FileOps, CreateUsesOnlyTheFirst259Characters)
{
    // root + "/" + 'd' * k gives a path of exactly 259 characters, then more levels.
    const size_t k = 259 - root.size() - 1;
    const std::string first = P(std::string(k, 'd'));
    ASSERT_EQ(first.size(), 259u);
    EXPECT_EQ(sw_dir_create((first + "/beyond").c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_directory(first));
    EXPECT_FALSE(std::filesystem::exists(first + "/beyond"));
}

TEST_F(FileOps, DirectoryStream)
{
    ASSERT_EQ(sw_dir_create(P("s").c_str()), 1);
    Write("s/one", "1");
    Write("s/two", "2");
    DIR* d = sw_dir_open(P("s").c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    while (const dirent* e = sw_dir_read(d))
        names.insert(e->d_name);
    EXPECT_EQ(sw_dir_close(d), 0);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
    EXPECT_EQ(sw_dir_open(P("missing").c_str()), nullptr);
    EXPECT_EQ(sw_dir_open(nullptr), nullptr);
    EXPECT_EQ(sw_dir_read(nullptr), nullptr);
    EXPECT_EQ(sw_dir_close(nullptr), -1);
}

TEST_F(FileOps, DeleteRemovesTheTreeButNeverFollowsALink)
{
    ASSERT_EQ(sw_dir_create(P("outside/keep").c_str()), 2);
    Write("outside/keep/precious", "p");
    ASSERT_EQ(sw_dir_create(P("tree/sub/deeper").c_str()), 3);
    Write("tree/f", "1");
    Write("tree/sub/deeper/g", "2");
    ASSERT_EQ(symlink(P("outside").c_str(), P("tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(P("outside/keep/precious").c_str(), P("tree/flink").c_str()), 0);
    ASSERT_EQ(symlink(P("nowhere").c_str(), P("tree/dangling").c_str()), 0);

    EXPECT_EQ(sw_dir_delete(P("tree").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(P("tree")));
    EXPECT_EQ(Read("outside/keep/precious"), "p");
}

TEST_F(FileOps, DeleteRefusesARootThatIsALink)
{
    ASSERT_EQ(sw_dir_create(P("real/inner").c_str()), 2);
    Write("real/inner/x", "x");
    ASSERT_EQ(symlink(P("real").c_str(), P("alias").c_str()), 0);
    for (const char* form : {"alias", "alias/", "alias\\", "alias//"})
        EXPECT_EQ(sw_dir_delete(P(form).c_str()), 0) << form;
    EXPECT_EQ(Read("real/inner/x"), "x");
    EXPECT_EQ(sw_dir_delete(P("real/").c_str()), 1);  // a trailing separator on a real directory is fine
    EXPECT_FALSE(std::filesystem::exists(P("real")));
}

TEST_F(FileOps, DeleteFailuresGiveZero)
{
    EXPECT_EQ(sw_dir_delete(P("missing").c_str()), 0);
    EXPECT_EQ(sw_dir_delete(nullptr), 0);
    Write("plain", "x");
    EXPECT_EQ(sw_dir_delete(P("plain").c_str()), 0);
    EXPECT_EQ(Read("plain"), "x");
    ASSERT_EQ(sw_dir_create(P("w\\v").c_str()), 2);
    EXPECT_EQ(sw_dir_delete(P("w\\v").c_str()), 1);  // '\' read as '/'
    EXPECT_FALSE(IsDir("w/v"));
    EXPECT_TRUE(IsDir("w"));
}

TEST(PathName, FileNamePart)
{
    const struct {
        const char* path;
        size_t offset;
    } cases[] = {{"a/b\\c.txt", 4}, {"a\\b/c.txt", 4}, {"x", 0}, {"dir/", 4}, {"/", 1}, {"", 0}, {"\\\\n", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(xGetPathFileName(c.path), c.path + c.offset) << c.path;
    EXPECT_EQ(xGetPathFileName(nullptr), nullptr);
}

TEST(PathName, SelfRunningInfoNamesThisExecutable)
{
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string full = exe;
    if (full.size() > 259)
        GTEST_SKIP() << "build path too long for the 260-byte buffers";
    char dir[260], name[260];
    ASSERT_EQ(xGetSelfRunningInfo(dir, name), 0);
    EXPECT_EQ(std::string(name), "swapi_util_test");
    EXPECT_EQ(std::string(dir) + name, full);
    EXPECT_EQ(dir[strlen(dir) - 1], '/');
    EXPECT_EQ(xGetSelfRunningInfo(nullptr, name), 0);
    EXPECT_EQ(xGetSelfRunningInfo(dir, nullptr), 0);
}

}  // namespace

/*
 * Tests RotatingFileWriter through its public calls: size-based rotation, UTC backup names with
 * milliseconds, lazy directory creation, recovery after failed writes, the cleaner thread's
 * lifetime, pruning by count and age, compression that never loses a backup, and concurrent
 * writers. Each test runs in a fresh ScratchDir, configures the writer through Opts (size limit,
 * compression, backup count, age in days), and inspects the directory afterwards. The cleaner
 * works in a background thread started when the file is first opened, so its effects are polled
 * with WaitFor and checked again after Close has joined it.
 */
#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>

#include <atomic>
#include <random>
#include <set>

#include "baseapp_rotate/rotate_util.h"

namespace {

using namespace rotate_test;
using baseapp::RotatingFileWriter;
using std::chrono::milliseconds;

// Milliseconds in one day (86,400,000); backup ages are made by subtracting multiples of it from
// the current time.
constexpr int64_t kDay = 24LL * 3600 * 1000;

// Counts the process's threads as the entries of /proc/self/task, skipping "." and "..", so a test
// can see the cleaner thread appear and disappear.
int ThreadCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// A joined thread leaves /proc/self/task a moment after the join returns: the count
// is read until it matches or a generous deadline passes.
int ThreadCountSettlingAt(int expected) {
    // Polls at most 200 times, 10 ms apart (about two seconds), and returns the last count either
    // way, so a failing test reports the actual number.
    for (int i = 0; i < 200 && ThreadCount() != expected; ++i) usleep(10000);
    return ThreadCount();
}

// Builds a line of exactly len bytes: the "record i " prefix padded with dots to len-1, then a
// newline. Record(3, 25) is "record 3 " plus 15 dots plus "\n".
std::string Record(int i, size_t len) {
    std::string r = "record " + std::to_string(i) + " ";
    r.resize(len - 1, '.');
    return r + "\n";
}

// ---- rotation -------------------------------------------------------------------

using RotateTest = ScratchDir;

// Records are 25 bytes and the limit is 100: records 0-3 fill app.log to exactly 100, and record 4
// would pass it, so rotation happens before record 4 is written. After record i there are i/4
// backups, and record 8 ends up alone in the current file.
TEST_F(RotateTest, RotatesBeforeTheLimitWouldBePassedAndKeepsEveryByte) {
    RotatingFileWriter w(Opts(100));
    std::string all;
    for (int i = 0; i < 9; ++i) {
        std::string r = Record(i, 25);
        ASSERT_TRUE(w.Write(r).has_value());
        all += r;
        EXPECT_LE(fs::file_size(dir_ / "app.log"), 100u);
        // 4 records fill the file exactly: the limit is reached, not passed.
        EXPECT_EQ(Backups(dir_).size(), static_cast<size_t>(i / 4)) << "after record " << i;
    }
    w.Close();
    auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 2u);
    for (const auto& b : backups) EXPECT_EQ(fs::file_size(dir_ / b), 100u) << b;
    EXPECT_EQ(ReadFile(dir_ / "app.log"), Record(8, 25));
    // AllContent puts the backups and the current file back together; equality with every written
    // record shows no byte was lost, duplicated or reordered across rotations.
    EXPECT_EQ(AllContent(dir_), all);
}

// The 50 existing bytes plus the 30-byte record make 80, which still fits; the second record would
// make 110, so the rotated backup holds the old bytes and the first record together.
TEST_F(RotateTest, ExistingFileIsContinuedAndCountsTowardsTheLimit) {
    std::string old(50, 'o');
    WriteFile(dir_ / "app.log", old);
    RotatingFileWriter w(Opts(100));
    ASSERT_TRUE(w.Write(Record(1, 30)));
    EXPECT_EQ(ReadFile(dir_ / "app.log"), old + Record(1, 30));
    ASSERT_TRUE(w.Write(Record(2, 30)));
    auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadFile(dir_ / backups[0]), old + Record(1, 30));
    EXPECT_EQ(ReadFile(dir_ / "app.log"), Record(2, 30));
}

// No size, or one below 1: 100 MiB. A file just below it (sparse: nothing is written
// for it) takes a record that fills it to the byte; the next one goes to a new file.
TEST_F(RotateTest, WithoutASizeTheLimitIs100MiB) {
    // 100 MiB is 104,857,600 bytes. The file starts 20 bytes short of that, so the first 20-byte
    // record lands exactly on the limit and the second one forces a rotation.
    constexpr int64_t kLimit = 100LL << 20;
    const std::string r = Record(1, 20);
    // Zero and a negative size must both fall back to the same default.
    for (int64_t size : {0, -5}) {
        SCOPED_TRACE(size);
        // Each pass starts from an empty directory so the backup made in the first pass does not
        // count in the second.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        WriteFile(dir_ / "app.log", "");
        fs::resize_file(dir_ / "app.log", kLimit - 20);
        RotatingFileWriter w(Opts(size));
        ASSERT_TRUE(w.Write(r));
        EXPECT_EQ(fs::file_size(dir_ / "app.log"), static_cast<uintmax_t>(kLimit));
        EXPECT_TRUE(Backups(dir_).empty());
        ASSERT_TRUE(w.Write(r));
        w.Close();
        EXPECT_EQ(Backups(dir_).size(), 1u);
        // The size first: a file that was not moved is 100 MiB of text to show.
        ASSERT_EQ(fs::file_size(dir_ / "app.log"), r.size());
        EXPECT_EQ(ReadFile(dir_ / "app.log"), r);
    }
}

// Limit 10: the 25-byte record goes into the empty file as it is. "abc" rotates it out (backup 0),
// the second big record rotates "abc" out (backup 1), and "de" rotates the second big record out
// (backup 2), leaving "de" in the current file.
TEST_F(RotateTest, RecordLargerThanTheLimitIsWrittenAloneNotLost) {
    RotatingFileWriter w(Opts(10));
    const std::string big(25, 'X');
    // Into an empty file: no rotation of an empty file, the record goes in whole.
    ASSERT_TRUE(w.Write(big));
    EXPECT_TRUE(Backups(dir_).empty());
    ASSERT_TRUE(w.Write("abc"));
    ASSERT_TRUE(w.Write(big));
    ASSERT_TRUE(w.Write("de"));
    w.Close();
    auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 3u);
    EXPECT_EQ(ReadFile(dir_ / backups[0]), big);
    EXPECT_EQ(ReadFile(dir_ / backups[1]), "abc");
    EXPECT_EQ(ReadFile(dir_ / backups[2]), big);
    EXPECT_EQ(ReadFile(dir_ / "app.log"), "de");
}

TEST_F(RotateTest, BackupNameHoldsTheRotationTimeInUtcWithMilliseconds) {
    // A local zone eight hours off UTC, so a local-time name cannot pass.
    const char* oldTz = getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    // "CST-8" is the POSIX form of UTC+8. It is set before the rotating write and restored right
    // after it, so the backup is named while the shifted zone is in effect.
    setenv("TZ", "CST-8", 1);
    tzset();
    RotatingFileWriter w(Opts(10));
    ASSERT_TRUE(w.Write("0123456789"));
    int64_t before = NowMs();
    ASSERT_TRUE(w.Write("next"));
    int64_t after = NowMs();
    if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();

    auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 1u);
    const std::string& n = backups[0];
    ASSERT_TRUE(IsBackupName(n, false)) << n;
    struct tm tm {};
    // The name is read as "app-", then 19 characters of date and time, a separator, and three
    // digits of milliseconds starting at offset 24. timegm reads the fields as UTC, so a
    // local-time name would come out eight hours off and fall outside [before, after].
    ASSERT_NE(strptime(n.substr(4, 19).c_str(), "%Y-%m-%dT%H-%M-%S", &tm), nullptr) << n;
    int64_t ms = static_cast<int64_t>(timegm(&tm)) * 1000 + std::stoi(n.substr(24, 3));
    EXPECT_GE(ms, before) << n;
    EXPECT_LE(ms, after) << n;
    // BackupName must rebuild the same full path from the parsed instant, so the naming code and
    // the name on disk agree.
    EXPECT_EQ(w.BackupName(ms), (dir_ / n).string());
}

// With a limit of 1 byte, every write after the first rotates the previous one: 300 writes give
// 299 backups, many within the same millisecond. The set size shows their names are still
// distinct.
TEST_F(RotateTest, RotationsWithinOneMillisecondGetDistinctNamesInOrder) {
    RotatingFileWriter w(Opts(1));
    std::string all;
    for (int i = 0; i < 300; ++i) {
        std::string r(1, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(w.Write(r)) << i;
        all += r;
    }
    w.Close();
    auto backups = Backups(dir_);
    EXPECT_EQ(backups.size(), 299u);
    EXPECT_EQ(std::set<std::string>(backups.begin(), backups.end()).size(), backups.size());
    EXPECT_EQ(AllContent(dir_), all);  // name order is write order
}

TEST_F(RotateTest, MissingDirectoriesAreCreated) {
    // A fixed umask of 022 makes the expected modes 0755 and 0644 exact whatever umask the test
    // runner uses.
    mode_t old = umask(022);
    auto opts = Opts(100);
    opts.filename = (dir_ / "a" / "b" / "app.log").string();
    RotatingFileWriter w(opts);
    EXPECT_FALSE(fs::exists(dir_ / "a"));  // nothing before the first record
    ASSERT_TRUE(w.Write("hello\n"));
    umask(old);
    EXPECT_EQ(ReadFile(dir_ / "a" / "b" / "app.log"), "hello\n");
    struct stat st;
    ASSERT_EQ(stat((dir_ / "a" / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((dir_ / "a" / "b" / "app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// ---- failures -------------------------------------------------------------------

using FailureTest = ScratchDir;

// Writes through this symlink to /dev/full fail with ENOSPC. The error must carry both the system
// message and the file name.
TEST_F(FailureTest, FullDiskLosesOnlyThatRecordAndTheNextWriteRecovers) {
    fs::create_symlink("/dev/full", dir_ / "app.log");
    RotatingFileWriter w(Opts(1000));
    auto r = w.Write("lost\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find("No space left on device"), std::string::npos) << r.error().Message();
    EXPECT_NE(r.error().Message().find("app.log"), std::string::npos) << r.error().Message();
    EXPECT_FALSE(w.Write("lost too\n").has_value());

    // With the link gone, the next write creates a regular app.log, so the writer must reopen the
    // file instead of keeping the handle that failed.
    fs::remove(dir_ / "app.log");  // space again
    ASSERT_TRUE(w.Write("kept\n")) ;
    ASSERT_TRUE(w.Write("kept too\n"));
    EXPECT_EQ(ReadFile(dir_ / "app.log"), "kept\nkept too\n");
}

// A regular file in the directory's place makes directory creation fail with ENOTDIR. Once it is
// removed, the same writer creates the directory on its next write.
TEST_F(FailureTest, UncreatableDirectoryFailsUntilItCanBeMade) {
    WriteFile(dir_ / "log", "a regular file where the directory should be");
    auto opts = Opts(1000);
    opts.filename = (dir_ / "log" / "app.log").string();
    RotatingFileWriter w(opts);
    auto r = w.Write("lost\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().Message().find("Not a directory"), std::string::npos) << r.error().Message();

    fs::remove(dir_ / "log");
    ASSERT_TRUE(w.Write("kept\n"));
    EXPECT_EQ(ReadFile(dir_ / "log" / "app.log"), "kept\n");
}

TEST_F(FailureTest, WriteAfterCloseFailsAndTouchesNothing) {
    RotatingFileWriter w(Opts(1000));
    ASSERT_TRUE(w.Write("one\n"));
    w.Close();
    EXPECT_FALSE(w.Write("two\n").has_value());
    EXPECT_EQ(ReadFile(dir_ / "app.log"), "one\n");
    w.Close();  // twice is harmless
}

// ---- cleaner thread -------------------------------------------------------------

using CleanerTest = ScratchDir;

// The baseline is taken before any writer exists. Compression is on, and the cleaner must start
// only with the first write. The first block stops it through Close; the second stops it only
// through the destructor.
TEST_F(CleanerTest, ThreadStartsWithTheFileAndCloseOrDestructorJoinsIt) {
    const int base = ThreadCount();
    {
        RotatingFileWriter w(Opts(1000, true));
        EXPECT_EQ(ThreadCount(), base);  // no file yet, no cleaner
        ASSERT_TRUE(w.Write("x\n"));
        EXPECT_EQ(ThreadCount(), base + 1);
        w.Close();
        EXPECT_EQ(ThreadCountSettlingAt(base), base);
    }
    {
        RotatingFileWriter w(Opts(1000, true));
        ASSERT_TRUE(w.Write("x\n"));
        EXPECT_EQ(ThreadCount(), base + 1);
    }
    EXPECT_EQ(ThreadCountSettlingAt(base), base);
}

// 120-byte records against a 1000-byte limit: 8 records make 960 bytes and a 9th would make 1080.
// So 40 records give 4 rotated files and 8 records in the current one. gzip -t checks each
// archive, and the mode check shows the compressed copy takes the plain backup's permissions.
TEST_F(CleanerTest, CompressedBackupsHoldEveryByteAndThePlainCopiesGo) {
    mode_t old = umask(022);
    RotatingFileWriter w(Opts(1000, true));
    std::string all;
    for (int i = 0; i < 40; ++i) {
        std::string r = Record(i, 120);
        ASSERT_TRUE(w.Write(r));
        all += r;
    }
    // 8 records per file: 4 backups, 8 records in the current file.
    ASSERT_TRUE(WaitFor([&] {
        auto b = Backups(dir_);
        return b.size() == 4 && std::all_of(b.begin(), b.end(), [](auto& n) { return n.ends_with(".gz"); }) &&
               !HasTemp(dir_);
    })) << testing::PrintToString(List(dir_));
    w.Close();
    umask(old);
    EXPECT_EQ(AllContent(dir_), all);
    for (const auto& b : Backups(dir_)) {
        EXPECT_EQ(std::system(("gzip -t '" + (dir_ / b).string() + "'").c_str()), 0) << b;
        struct stat st;
        ASSERT_EQ(stat((dir_ / b).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << b;  // the plain backup's mode
    }
}

// Three 10-byte writes at a 10-byte limit give two rotations.
TEST_F(CleanerTest, UncompressedBackupsStayPlainWhenCompressionIsOff) {
    RotatingFileWriter w(Opts(10, false));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write("0123456789"));
    // Give a (wrong) compression time to happen before looking.
    std::this_thread::sleep_for(milliseconds(100));
    w.Close();
    auto backups = Backups(dir_);
    ASSERT_EQ(backups.size(), 2u);
    for (const auto& b : backups) EXPECT_FALSE(b.ends_with(".gz")) << b;
}

// One pruning scenario: the limits to pass to the writer, the backups to create (age in days and
// which files of it exist), and the ages expected to survive.
struct PruneCase {
    const char* name;
    int maxBackups;
    int maxAgeDays;
    std::vector<std::pair<double, const char*>> backups;  // age in days, suffix ("" or ".gz" or "both")
    std::vector<double> kept;                             // ages of the backups that stay
};

class PruneTest : public ScratchDir, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, KeepsTheNewestWithinCountAndAgeAndTouchesNothingElse) {
    const PruneCase& c = GetParam();
    const int64_t now = NowMs();
    // Ages a minute over the case's days, so the age limit is not decided by the test's speed.
    auto at = [&](double days) { return now - static_cast<int64_t>(days * kDay) - 60'000; };
    std::set<std::string> expected = {"app.log"};
    for (auto [age, suffix] : c.backups) {
        std::vector<std::string> names;
        // "both" creates the plain and .gz files for the same instant. The pair_counts_once case
        // shows such a pair takes one place in the count: with a limit of 2, ages 1 (the pair) and
        // 2 stay and age 3 goes.
        if (std::string(suffix) == "both") names = {BackupAt(at(age)), BackupAt(at(age), ".gz")};
        else names = {BackupAt(at(age), suffix)};
        for (const auto& n : names) {
            WriteFile(dir_ / n, n);
            // Ages are compared exactly, which works because the kept and backup ages come from
            // the same literals in each case.
            if (std::find(c.kept.begin(), c.kept.end(), age) != c.kept.end()) expected.insert(n);
        }
    }
    // Look-alikes that are not backups of this log, all far older than any limit.
    std::vector<std::string> others = {"app-2020-01-01T00-00-00.000.log.bak", "app-2020-13-01T00-00-00.000.log",
                                             "other-2020-01-01T00-00-00.000.log", "app-2020-01-01T00-00-00.000.txt",
                                             "app-2020-01-01 00-00-00.000.log", "app-2020-01-01T00-00-00.00.log",
                                             "app-2020-01-01T00-00-00.000.log.gz.tmp-toolong"};
    // Hour 24 of yesterday would read as today's midnight, newer than every backup,
    // and so take a place in the count if it were taken for one.
    const std::string yesterday = FormatUtc(now - kDay).substr(0, 10);
    // An hour field of 24 must be rejected rather than read as midnight of the next day.
    others.push_back("app-" + yesterday + "T24-00-00.000.log");
    for (const auto& n : others) {
        WriteFile(dir_ / n, "not mine");
        expected.insert(n);
    }
    // A directory and a symlink that carry backup names must both survive, and the file the
    // symlink points to must stay unchanged.
    fs::create_directory(dir_ / "app-2020-01-02T00-00-00.000.log");
    expected.insert("app-2020-01-02T00-00-00.000.log");
    WriteFile(dir_ / "outside", "link target");
    fs::create_symlink(dir_ / "outside", dir_ / "app-2020-01-03T00-00-00.000.log");
    expected.insert("outside");
    expected.insert("app-2020-01-03T00-00-00.000.log");

    RotatingFileWriter w(Opts(1000, false, c.maxBackups, c.maxAgeDays));
    ASSERT_TRUE(w.Write("start\n"));  // opening the file runs the cleaner
    auto listed = [&] {
        auto l = List(dir_);
        return std::set<std::string>(l.begin(), l.end());
    };
    // If nothing needs removing, WaitFor succeeds at once and proves nothing, so the sleep below
    // gives a wrong removal time to show up.
    const bool removesSome = listed() != expected;
    EXPECT_TRUE(WaitFor([&] { return listed() == expected; }, milliseconds(5000)));
    // Nothing to remove shows no progress to wait for: give a wrong removal its chance.
    if (!removesSome) std::this_thread::sleep_for(milliseconds(150));
    w.Close();
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(ReadFile(dir_ / "outside"), "link target");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTest,
    ::testing::Values(
        PruneCase{"count", 2, 0, {{1, ""}, {2, ".gz"}, {3, ""}, {4, ".gz"}}, {1, 2}},
        PruneCase{"age", 0, 3, {{1, ".gz"}, {2, ""}, {5, ""}, {10, ".gz"}}, {1, 2}},
        // A day is 24 hours: just inside the limit stays, just past it goes.
        PruneCase{"age_edges", 0, 3, {{2.95, ""}, {3, ".gz"}}, {2.95}},
        PruneCase{"no_limits", 0, 0, {{1, ""}, {400, ".gz"}, {4000, ""}}, {1, 400, 4000}},
        PruneCase{"both_limits", 3, 4, {{1, ""}, {2, ""}, {3, "both"}, {5, ".gz"}, {6, ""}}, {1, 2, 3}},
        PruneCase{"pair_counts_once", 2, 0, {{1, "both"}, {2, ""}, {3, ""}}, {1, 2}},
        PruneCase{"negative_means_no_limit", -1, -1, {{1, ""}, {900, ""}}, {1, 900}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- compression never loses a log -----------------------------------------------

using SafeCompressTest = ScratchDir;

// A directory holding the .gz name makes compression of the older backup fail. That backup must
// stay plain and unchanged, the newer one must still be compressed, and no temporary file may
// remain.
TEST_F(SafeCompressTest, FailedCompressionKeepsThePlainBackup) {
    const int64_t now = NowMs();
    const std::string blocked = BackupAt(now - 2 * kDay);
    const std::string fine = BackupAt(now - kDay);
    WriteFile(dir_ / blocked, "precious lines\n");
    WriteFile(dir_ / fine, "other lines\n");
    fs::create_directory(dir_ / (blocked + ".gz"));  // the compressed name cannot be taken

    RotatingFileWriter w(Opts(1000, true));
    ASSERT_TRUE(w.Write("start\n"));
    // Oldest first: once the newer backup is done, the blocked one was tried.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / (fine + ".gz")) && !fs::exists(dir_ / fine); }));
    w.Close();
    EXPECT_EQ(ReadFile(dir_ / blocked), "precious lines\n");
    EXPECT_TRUE(fs::is_directory(dir_ / (blocked + ".gz")));
    EXPECT_EQ(ReadGz(dir_ / (fine + ".gz")), "other lines\n");
    EXPECT_FALSE(HasTemp(dir_)) << testing::PrintToString(List(dir_));
}

// This sets up an interrupted state. A plain backup sits next to a truncated .gz, which must be
// rebuilt from the plain copy. An unlocked temp file counts as stale and must go. A temp file
// under an exclusive flock counts as another process's work and must be left untouched.
TEST_F(SafeCompressTest, LeftoversOfAnInterruptedCompressionAreRepaired) {
    const std::string b = BackupAt(NowMs() - kDay);
    WriteFile(dir_ / b, "the real content\n");
    WriteFile(dir_ / (b + ".gz"), "cut short");            // renamed, plain copy not yet removed
    WriteFile(dir_ / (b + ".gz.tmp-abc123"), "half");      // nobody holds it: stale
    const std::string busy = b + ".gz.tmp-zyx987";         // another process is compressing
    WriteFile(dir_ / busy, "in progress");
    int held = open((dir_ / busy).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    RotatingFileWriter w(Opts(1000, true));
    ASSERT_TRUE(w.Write("start\n"));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir_ / b) && !fs::exists(dir_ / (b + ".gz.tmp-abc123")); }));
    w.Close();
    close(held);
    EXPECT_EQ(ReadGz(dir_ / (b + ".gz")), "the real content\n");
    EXPECT_EQ(ReadFile(dir_ / busy), "in progress");
}

TEST_F(SafeCompressTest, CloseDuringCompressionIsQuickAndKeepsThePlainBackup) {
    const std::string b = BackupAt(NowMs() - kDay);
    // 24 MiB of random 64-bit words cannot be compressed and take long enough for Close to arrive
    // mid-way; 24 MiB is a multiple of 8, so the loop fills every byte.
    std::string big(24 << 20, '\0');
    std::mt19937_64 rng(42);
    for (size_t i = 0; i + 8 <= big.size(); i += 8) {
        uint64_t v = rng();
        memcpy(&big[i], &v, 8);
    }
    WriteFile(dir_ / b, big);

    RotatingFileWriter w(Opts(1000, true));
    ASSERT_TRUE(w.Write("start\n"));
    // A temporary file shows that compression has started, so Close is tested while it is in
    // progress.
    ASSERT_TRUE(WaitFor([&] { return HasTemp(dir_); }));
    auto t0 = std::chrono::steady_clock::now();
    w.Close();
    auto took = std::chrono::steady_clock::now() - t0;
    // Close must stop the compression within 1.5 s. Either end state is acceptable as long as the
    // full content survives in one of the two forms.
    EXPECT_LT(took, milliseconds(1500));
    EXPECT_FALSE(HasTemp(dir_));
    if (fs::exists(dir_ / b)) {
        EXPECT_EQ(ReadFile(dir_ / b), big);
    } else {
        EXPECT_EQ(ReadGz(dir_ / (b + ".gz")), big);  // finished before Close came
    }
}

// ---- concurrency ------------------------------------------------------------------

TEST_F(CleanerTest, ConcurrentWritersNeverInterleaveOrLoseRecords) {
    // Each record is 61 bytes (60 plus the newline). At a 4096-byte limit that is 67 records per
    // file (4087 bytes), so 2400 records cause dozens of rotations while compression runs
    // alongside.
    constexpr int kThreads = 8, kEach = 300;
    RotatingFileWriter w(Opts(4096, true));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string line = "thread " + std::to_string(t) + " record " + std::to_string(i) + " ";
                line.resize(60, '-');
                if (!w.Write(line + "\n")) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    w.Close();
    EXPECT_EQ(failures, 0);
    // Every file within the limit; after Close each backup is plain or compressed whole.
    for (const auto& b : Backups(dir_)) {
        if (!b.ends_with(".gz")) {
            EXPECT_LE(fs::file_size(dir_ / b), 4096u) << b;
        }
    }
    std::istringstream in(AllContent(dir_));
    std::set<std::string> seen;
    std::vector<int> next(kThreads, 0);
    // Each line must parse, be exactly 60 characters (so nothing was interleaved inside it), and
    // follow its thread's previous record. The final set size of 2400 shows no record was lost or
    // duplicated.
    for (std::string line; std::getline(in, line);) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d record %d", &t, &i), 2) << line;
        ASSERT_EQ(line.size(), 60u) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << "records of one thread keep their order";
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace

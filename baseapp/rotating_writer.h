// The log file behind the logger's file output: rotated by size, with backups that a
// cleaner thread compresses and prunes by count and age.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "baseapp/error.h"

namespace baseapp {

// Writes records to `filename` (for example log/rtubase.log). Before a write would make
// the file larger than the size limit, the file is renamed to its backup name
// dir/rtubase-2006-01-02T15-04-05.000.log (UTC rotation time) and a new file started.
// Backups are compressed to "<backup>.gz" and pruned in a thread this object owns.
// Thread-safe; Close (or the destructor) stops and joins the thread.
class RotatingFileWriter final {
public:
    struct Options {
        std::string filename;        // path of the current log file
        int64_t maxSizeBytes = 0;    // rotation size; 0 or less: 100 MiB
        int maxAgeDays = 0;          // backups older than this (by the time in their name) go; 0 or less: no limit
        int maxBackups = 0;          // newest backups kept; 0 or less: all
        bool compress = true;        // backups compressed with gzip
    };

    explicit RotatingFileWriter(Options options);
    ~RotatingFileWriter();
    RotatingFileWriter(const RotatingFileWriter&) = delete;
    RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

    // Writes one record whole, rotating first when needed. The file (and a missing
    // directory) is created at the first write. On failure only this record is lost
    // (what part of it was written is cut off again); the next write opens the file again.
    Status Write(std::string_view bytes);

    // Closes the file and joins the cleaner; a compression in progress is abandoned and
    // its plain backup kept. Later writes fail. Safe to call twice.
    void Close();

    // The backup name for a rotation at `unixMillis` (UTC), e.g. for tests and tools.
    std::string BackupName(int64_t unixMillis) const;

private:
    Status OpenLocked();
    Status RotateLocked();
    void CloseFileLocked();
    void WakeCleaner();
    void CleanerLoop();
    void CleanOnce();

    const Options options_;
    const int64_t maxSize_;
    std::string dir_;     // directory of the log file ("." when none given)
    std::string prefix_;  // file name without its extension, e.g. "rtubase"
    std::string ext_;     // e.g. ".log"

    std::mutex mu_;  // the open file and its size
    int fd_ = -1;
    int64_t size_ = 0;
    bool closed_ = false;

    std::mutex cleanMu_;  // taken after mu_ when both are held
    std::condition_variable cleanCv_;
    bool cleanPending_ = false;
    std::atomic<bool> stop_{false};
    std::thread cleaner_;
};

}  // namespace baseapp

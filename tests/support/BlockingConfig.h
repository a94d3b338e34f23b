// Test support: an asset config that holds its reader. "config.txt" is made a
// named pipe, so whoever reads the asset waits in the open until the test
// lets it go with the config's text: a repair caught in the middle of its
// scan, without timing.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/Waiting.h"

class BlockingConfig {
public:
    // Any other file of the folder may be made the pipe instead.
    explicit BlockingConfig(const std::filesystem::path& assetFolder, const char* fileName = "config.txt")
        : path_(assetFolder / fileName) {
        std::filesystem::create_directories(assetFolder);
        made_ = mkfifo(path_.c_str(), 0644) == 0;
    }
    ~BlockingConfig() { Release(""); }
    BlockingConfig(const BlockingConfig&) = delete;
    BlockingConfig& operator=(const BlockingConfig&) = delete;

    bool Made() const { return made_; }

    // True once a reader waits on the config (it then waits for the text).
    bool AwaitReader() {
        return WaitUntil([this] {
            if (writer_ < 0) writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        });
    }

    // The reader gets the text and the end of the file. The pipe leaves the
    // folder first, so no later reader can wait on it.
    void Release(const std::string& text) {
        if (!made_) return;
        made_ = false;
        if (writer_ < 0) writer_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);  // never waits
        unlink(path_.c_str());
        if (writer_ < 0) return;
        fcntl(writer_, F_SETFL, 0);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(writer_, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(writer_);
        writer_ = -1;
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
    int writer_ = -1;
};

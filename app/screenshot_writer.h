// Print Screen's pictures into save/screenshots: each is numbered one past
// the highest number there when it is written (screenshot-0001.png, on past
// 9999 with more digits), so a file put there meanwhile is never replaced;
// the PNG is encoded and written on a thread of its own, so the game and its
// sound never wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qln {

class ScreenshotWriter {
public:
    explicit ScreenshotWriter(std::filesystem::path folder);
    ~ScreenshotWriter(); // writes what is queued first
    ScreenshotWriter(const ScreenshotWriter&) = delete;
    ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

    // Takes the picture (0xAARRGGBB) and queues it; its result names the file.
    void save(std::vector<uint32_t> pixels, int width, int height);
    // The writes finished since the last call: each file's name, and why it
    // could not be written (empty when it was).
    struct Result {
        std::string name;
        std::string problem;
    };
    std::vector<Result> take_results();
    // Waits until every queued picture is written.
    void wait();

private:
    struct Job {
        std::vector<uint32_t> pixels;
        int width, height;
    };
    void run();
    std::string next_name();

    std::filesystem::path folder_;
    long last_ = 0; // the number written last: never given again, even when its file is gone
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::vector<Job> jobs_;
    std::vector<Result> results_;
    bool busy_ = false, stopping_ = false;
    std::thread thread_;
};

} // namespace qln

/*
 * Queues pictures and writes them as PNG files on one worker thread. save() adds a job and wakes
 * run(), which takes the jobs in order, names and writes each with the lock released, then leaves
 * a result for take_results(). lock_ guards the queue, the results and both flags; folder_ and
 * last_ are used by the worker alone once it runs.
 */
#include "app/screenshot_writer.h"

#include "present/png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fs = std::filesystem;

namespace qln {

// thread_ is declared last, so everything run() touches is constructed before it starts.
ScreenshotWriter::ScreenshotWriter(fs::path folder) : folder_(std::move(folder)), thread_([this] { run(); }) {}

ScreenshotWriter::~ScreenshotWriter()
{
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// One past the highest number in the folder now: a gap left by a deleted
// picture is never filled, so the numbers keep the order they were taken in.
std::string ScreenshotWriter::next_name()
{
    long highest = last_;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr size_t prefix = 11, suffix = 4; // "screenshot-", ".png"
        // A name shorter than the two fixed parts gives 0 rather than a wrapped size;
        // screenshot-0042.png is 19 long, so 4.
        const size_t digits = name.size() - std::min(name.size(), prefix + suffix);
        if (digits >= 4 && digits <= 9 && name.rfind("screenshot-", 0) == 0 &&
            name.compare(prefix + digits, suffix, ".png") == 0 &&
            name.find_first_not_of("0123456789", prefix) == prefix + digits)
            highest = std::max(highest, std::atol(name.c_str() + prefix));
    }
    last_ = highest + 1;
    char name[48];
    std::snprintf(name, sizeof name, "screenshot-%04ld.png", last_);
    return name;
}

void ScreenshotWriter::save(std::vector<uint32_t> pixels, int width, int height)
{
    {
        std::lock_guard hold(lock_);
        jobs_.push_back({std::move(pixels), width, height});
    }
    wake_.notify_one();
}

std::vector<ScreenshotWriter::Result> ScreenshotWriter::take_results()
{
    std::lock_guard hold(lock_);
    return std::exchange(results_, {});
}

void ScreenshotWriter::wait()
{
    std::unique_lock hold(lock_);
    idle_.wait(hold, [this] { return jobs_.empty() && !busy_; });
}

void ScreenshotWriter::run()
{
    std::unique_lock hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return; // stopping, with nothing left to write
        Job job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        // Set before the lock is released: jobs_ may already be empty while the last picture is
        // being written, and wait() would otherwise return early.
        busy_ = true;
        hold.unlock();
        std::error_code ignored;
        fs::create_directories(folder_, ignored);
        const std::string name = next_name();
        Result result{name, write_png(folder_ / name, job.pixels, job.width, job.height)};
        hold.lock();
        results_.push_back(std::move(result));
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

} // namespace qln

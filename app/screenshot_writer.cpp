/*
 * Numbers screenshots on the caller's side and writes them on one worker thread. save() names a
 * picture and queues it, run() takes the jobs in order and leaves a result for each, and
 * take_results() collects them. The lock guards the queue, the results and the two flags, but not
 * the numbering, so calls to save() must not overlap.
 */
#include "app/screenshot_writer.h"

#include "present/png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fs = std::filesystem;

namespace qln {

// thread_ is declared last, so the lock and queue that run() uses exist before it starts.
ScreenshotWriter::ScreenshotWriter(fs::path folder) : folder_(std::move(folder)), thread_([this] { run(); }) {}

ScreenshotWriter::~ScreenshotWriter()
{
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// One past the highest number in the folder: a gap left by a deleted
// picture is never filled, so the numbers keep the order they were taken in.
int ScreenshotWriter::next_number()
{
    if (next_ == 0) {
        next_ = 1;
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // 11 characters of prefix, 4 digits and 4 of extension make 19: "screenshot-0041.png"
            // makes 42 the next number.
            if (name.size() == 19 && name.rfind("screenshot-", 0) == 0 && name.compare(15, 4, ".png") == 0 &&
                name.find_first_not_of("0123456789", 11) == 15)
                next_ = std::max(next_, std::atoi(name.c_str() + 11) + 1);
        }
    }
    return next_++;
}

std::string ScreenshotWriter::save(std::vector<uint32_t> pixels, int width, int height)
{
    char name[32];
    std::snprintf(name, sizeof name, "screenshot-%04d.png", next_number());
    {
        std::lock_guard hold(lock_);
        jobs_.push_back({name, std::move(pixels), width, height});
    }
    wake_.notify_one();
    return name;
}

std::vector<ScreenshotWriter::Result> ScreenshotWriter::take_results()
{
    std::lock_guard hold(lock_);
    return std::exchange(results_, {});
}

void ScreenshotWriter::wait()
{
    std::unique_lock hold(lock_);
    // An empty queue is not enough: the job being written has already left it.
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
        busy_ = true;
        // Encoding and writing run unlocked, so save() is not held up by the disk.
        hold.unlock();
        std::error_code ignored;
        fs::create_directories(folder_, ignored);
        Result result{job.name, write_png(folder_ / job.name, job.pixels, job.width, job.height)};
        hold.lock();
        results_.push_back(std::move(result));
        busy_ = false;
        if (jobs_.empty())
            idle_.notify_all();
    }
}

} // namespace qln

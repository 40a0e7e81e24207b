// Progress bar: redrawn in place with a carriage return.
#include "programs/mivosong/render_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);
constexpr int BAR_WIDTH = 30;

// Minutes are not wrapped into hours, so 3725 seconds shows as "62:05".
std::string minutesAndSeconds(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

RenderProgress::RenderProgress(const Renderer& renderer, std::uint32_t totalRows, double songSeconds,
                               std::ostream* stream)
    : renderer_(renderer), totalRows_(totalRows), songSeconds_(songSeconds), stream_(stream),
      start_(std::chrono::steady_clock::now()) {
    // The thread starts only after every member it reads is set; with no stream no thread exists,
    // and the destructor returns at once.
    if (stream_) thread_ = std::thread(&RenderProgress::run, this);
}

RenderProgress::~RenderProgress() {
    if (!stream_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // done_ is set under the lock, so run cannot check the predicate and then sleep through
        // the change.
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // This last draw runs only after the join, so it cannot interleave with the thread's writes,
    // and it shows the final count of rows mixed.
    draw();
    *stream_ << '\n' << std::flush;
}

void RenderProgress::run() {
    // wait_for returns false when it times out with done_ still false, so each 200 ms timeout
    // draws once; the lock stays held during draw.
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, REDRAW_INTERVAL, [this] { return done_; })) draw();
}

void RenderProgress::draw() {
    // The count is clamped to totalRows_, so the bar and percentage never pass 100%.
    const std::uint32_t done = std::min(rowsMixed(renderer_), totalRows_);
    const double fraction = totalRows_ == 0 ? 1.0 : static_cast<double>(done) / totalRows_;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Truncation fills the bar only with whole steps: fraction 0.5 gives 15 '#' and 15 '-', and
    // 0.99 gives 29 '#'.
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    const std::string bar = std::string(filled, '#') + std::string(BAR_WIDTH - filled, '-');
    // Until the first rows are done there is nothing to extrapolate from.
    const std::string remaining =
        fraction > 0 ? minutesAndSeconds(static_cast<int>(elapsed / fraction - elapsed + 0.5)) + " left" : "";
    // The remaining time is elapsed/fraction − elapsed: after 40 s at 0.25 the total projects to
    // 160 s, so "2:00 left". The speed is 0.25 of a 240 s song in 40 s, which is 1.5x.
    char line[200];
    std::snprintf(line, sizeof line, "\r[%s] %3d%%  row %u/%u  %s  %s  %.1fx real time", bar.c_str(),
                  static_cast<int>(fraction * 100), done, totalRows_,
                  minutesAndSeconds(static_cast<int>(elapsed)).c_str(), remaining.c_str(),
                  elapsed > 0 ? fraction * songSeconds_ / elapsed : 0.0);
    *stream_ << line << std::flush;
}

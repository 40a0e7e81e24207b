// Progress bar: redrawn in place with a carriage return, fitted to the
// terminal's width so that it never wraps.
#include "programs/mivosong/render_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(200);
constexpr int BAR_WIDTH = 30;      // the bar's width where the terminal has room
constexpr int DEFAULT_COLUMNS = 80;
constexpr const char* CLEAR_TO_LINE_END = "\x1b[K";

// The width of the terminal the bar is drawn on (standard error), asked at
// every redraw so that a resized window is followed.
int terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : DEFAULT_COLUMNS;
}

// The bar and the text after it in `columns` - 1 characters (the last
// column would wrap on some terminals): the bar shrinks first, then goes,
// then the text is cut.
std::string fittedLine(double fraction, const std::string& text, int columns) {
    const int room = columns - 1;
    const int barRoom = room - static_cast<int>(text.size()) - 3;  // "[" "] "
    if (barRoom < 1) return text.substr(0, static_cast<std::size_t>(std::max(room, 0)));
    const int width = std::min(BAR_WIDTH, barRoom);
    const int filled = static_cast<int>(fraction * width);
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + text;
}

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
    if (stream_) thread_ = std::thread(&RenderProgress::run, this);
}

RenderProgress::~RenderProgress() {
    if (!stream_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    draw();
    *stream_ << '\n' << std::flush;
}

void RenderProgress::run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!wake_.wait_for(guard, REDRAW_INTERVAL, [this] { return done_; })) draw();
}

void RenderProgress::draw() {
    const std::uint32_t done = std::min(rowsMixed(renderer_), totalRows_);
    const double fraction = totalRows_ == 0 ? 1.0 : static_cast<double>(done) / totalRows_;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Until the first rows are done there is nothing to extrapolate from.
    const std::string remaining =
        fraction > 0 ? minutesAndSeconds(static_cast<int>(elapsed / fraction - elapsed + 0.5)) + " left" : "";
    char text[160];
    std::snprintf(text, sizeof text, "%3d%%  row %u/%u  %s  %s  %.1fx real time", static_cast<int>(fraction * 100),
                  done, totalRows_, minutesAndSeconds(static_cast<int>(elapsed)).c_str(), remaining.c_str(),
                  elapsed > 0 ? fraction * songSeconds_ / elapsed : 0.0);
    *stream_ << '\r' << fittedLine(fraction, text, terminalColumns()) << CLEAR_TO_LINE_END << std::flush;
}

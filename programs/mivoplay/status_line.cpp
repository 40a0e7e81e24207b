// The status line: its text, and drawing it in place on a terminal.
#include "programs/mivoplay/status_line.h"

#include <cmath>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Used when the descriptor is no terminal, or when it reports zero columns.
constexpr std::uint32_t DEFAULT_WIDTH = 80;
constexpr const char* ERASE_TO_LINE_END = "\x1b[K";
constexpr const char* FIELD_GAP = "   ";

// The time heard is truncated to tenths, so that it never runs ahead of
// what is heard; a length is rounded, so that 8 s less a few frames reads 0:08.0.
enum class Tenths { TRUNCATED, ROUNDED };

// m:ss.s
std::string minutesAndSeconds(double seconds, Tenths tenthsOf) {
    // Negative times show as 0:00.0. For example, 4.37 s truncated is 43 tenths, which shows as
    // 0:04.3. A length of 7.96 s rounded is 80 tenths, shown as 0:08.0. 754 tenths split into 754
    // / 600 = 1 minute, 754 / 10 % 60 = 15 seconds and 754 % 10 = 4, which gives 1:15.4.
    const double scaled = std::fmax(seconds, 0.0) * 10.0;
    const auto tenths = static_cast<std::uint64_t>(tenthsOf == Tenths::ROUNDED ? std::round(scaled) : std::floor(scaled));
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
    return text;
}

// 1,3,5
std::string channelList(const std::vector<std::uint8_t>& channels) {
    std::string list;
    // A comma goes before every channel but the first: {1, 3, 5} gives 1,3,5, and an empty list
    // gives an empty string.
    for (const std::uint8_t channel : channels) list += (list.empty() ? "" : ",") + std::to_string(channel);
    return list;
}

// Each optional field is left out while it is unset or empty. The octave joins the jam field after
// one space; the other fields follow FIELD_GAP.
std::string liveText(const LiveView& live) {
    std::string text = "jam " + std::to_string(live.jamChannel);
    if (live.octave) text += " octave " + std::to_string(*live.octave);
    if (!live.muted.empty()) text += FIELD_GAP + std::string("mute ") + channelList(live.muted);
    if (!live.soloed.empty()) text += FIELD_GAP + std::string("solo ") + channelList(live.soloed);
    if (live.recordedNotes) text += FIELD_GAP + std::string("recorded ") + std::to_string(*live.recordedNotes);
    return text;
}

void writeAll(int descriptor, const std::string& bytes) {
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop carries on after what it took until every
    // byte is out.
    while (done < bytes.size()) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return;  // a terminal that has gone away takes nothing more
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

std::string formatStatus(const StatusView& view) {
    char position[48];
    std::snprintf(position, sizeof position, "order %u row %02u", view.order, view.row);
    std::string text = std::string(position) + FIELD_GAP + minutesAndSeconds(view.heardSeconds, Tenths::TRUNCATED) +
                       " / " + minutesAndSeconds(view.totalSeconds, Tenths::ROUNDED) + FIELD_GAP;
    // Live playing takes the place of rendering's lead. With neither a live view nor a lead,
    // everything has been rendered.
    if (view.live) {
        text += liveText(*view.live);
    } else if (view.aheadSeconds) {
        char ahead[48];
        std::snprintf(ahead, sizeof ahead, "rendering %.1f s ahead", *view.aheadSeconds);
        text += ahead;
    } else {
        text += "rendered";
    }
    // A gain of 0 is not shown. Any other gain carries its sign, as +3 dB or -3 dB.
    if (view.volumeDecibels != 0) {
        char volume[16];
        std::snprintf(volume, sizeof volume, "%+d dB", view.volumeDecibels);
        text += FIELD_GAP + std::string(volume);
    }
    if (view.paused) text += FIELD_GAP + std::string("paused");
    // Loop and watch share one field, joined by a single space: both give "loop watch", and either
    // one alone stands alone.
    if (view.looping || view.watching) text += FIELD_GAP;
    if (view.looping) text += "loop";
    if (view.looping && view.watching) text += " ";
    if (view.watching) text += "watch";
    if (!view.problem.empty()) text += FIELD_GAP + view.problem;
    return text;
}

std::string statusLineOutput(const std::string& text, std::uint32_t width) {
    // One column is left free so that the line never reaches the terminal's last column. Width 80
    // keeps at most 79 bytes of text; width 0 or 1 keeps none.
    const std::size_t room = width > 1 ? width - 1 : 0;
    return "\r" + text.substr(0, room) + ERASE_TO_LINE_END;
}

std::uint32_t terminalWidth(int descriptor) {
    struct winsize size {};
    if (ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_WIDTH;
    return size.ws_col;
}

void drawStatusLine(int descriptor, const std::string& text) {
    // The width is asked for at every draw, so the next line after a resize is cut to the new
    // size.
    writeAll(descriptor, statusLineOutput(text, terminalWidth(descriptor)));
}

void clearStatusLine(int descriptor) {
    writeAll(descriptor, std::string("\r") + ERASE_TO_LINE_END);
}

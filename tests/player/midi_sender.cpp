// Test helper: a JACK MIDI source that sends the notes it is told to.
//
//   mivoplay_midi_sender CLIENT
//       opens the output port CLIENT:out on the JACK server that
//       JACK_DEFAULT_SERVER names, prints "ready", then follows lines of
//       standard input until its end:
//         on CHANNEL NOTE VELOCITY    note on (MIDI channel 1..16)
//         off CHANNEL NOTE            note off
//       and prints "sent" after each.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <RtMidi.h>

namespace {

constexpr unsigned char NOTE_ON = 0x90;
constexpr unsigned char NOTE_OFF = 0x80;
constexpr unsigned RELEASE_VELOCITY = 64;

bool send(RtMidiOut& out, const std::string& line) {
    std::istringstream words(line);
    std::string kind;
    unsigned channel = 0, note = 0, velocity = RELEASE_VELOCITY;
    words >> kind >> channel >> note;
    if (kind == "on") words >> velocity;
    if (!words || (kind != "on" && kind != "off") || channel < 1 || channel > 16) return false;
    std::vector<unsigned char> message = {static_cast<unsigned char>((kind == "on" ? NOTE_ON : NOTE_OFF) | (channel - 1)),
                                          static_cast<unsigned char>(note), static_cast<unsigned char>(velocity)};
    out.sendMessage(&message);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mivoplay_midi_sender CLIENT\n");
        return 2;
    }
    try {
        RtMidiOut out(RtMidi::UNIX_JACK, argv[1]);
        out.openVirtualPort("out");
        std::cout << "ready" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (!send(out, line)) {
                std::fprintf(stderr, "mivoplay_midi_sender: cannot follow '%s'\n", line.c_str());
                return 2;
            }
            std::cout << "sent" << std::endl;
        }
        return 0;
    } catch (const RtMidiError& error) {
        std::fprintf(stderr, "mivoplay_midi_sender: %s\n", error.what());
        return 1;
    }
}

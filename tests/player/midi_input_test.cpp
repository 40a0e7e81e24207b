// MIDI input: which messages are notes, where each note goes, and how a
// source is chosen by what the user typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/mivoplay/midi_input.h"
#include "song/header_options.h"

namespace {

// Each case feeds one raw message. The status byte's low four bits give the channel, so 0x9F gives
// channel 15. Only complete note-on and note-off messages yield a note, and a note-on cut to two
// bytes yields none.
TEST(MidiInput, NotesOfMessages) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<MidiNote> note;
    };
    const Case cases[] = {
        {{0x90, 69, 100}, MidiNote{0, 69, 100, true}},
        {{0x9F, 60, 1}, MidiNote{15, 60, 1, true}},
        {{0x90, 60, 0}, MidiNote{0, 60, 0, false}},  // note on at velocity 0 is a release
        {{0x83, 60, 64}, MidiNote{3, 60, 64, false}},
        {{0xB0, 7, 100}, std::nullopt},              // a controller
        {{0xE0, 0, 64}, std::nullopt},               // pitch bend
        {{0x90, 60}, std::nullopt},                  // cut short
        {{0xF8}, std::nullopt},                      // clock
    };
    for (const Case& c : cases) EXPECT_EQ(midiNoteOf(c.bytes.data(), c.bytes.size()), c.note) << int{c.bytes[0]};
}

// Drains the routing's queue in order, so each step sees only what its own routed note posted.
std::vector<LiveNoteEvent> posted(MidiRouting& routing) {
    std::vector<LiveNoteEvent> events;
    LiveNoteEvent event;
    while (takeEvent(routing.queue, event)) events.push_back(event);
    return events;
}

// Writes each event as 'on CH:NOTE@VEL ' or 'off CH:NOTE ', so a step that posts nothing compares
// equal to an empty string.
std::string shown(const std::vector<LiveNoteEvent>& events) {
    std::string text;
    for (const LiveNoteEvent& event : events) {
        text += (event.start ? "on " : "off ") + std::to_string(event.channel) + ":" + std::to_string(event.note) +
                (event.start ? "@" + std::to_string(event.velocity) : "") + " ";
    }
    return text;
}

// A sequence of notes through one routing of the channels 1 .. 3; the
// jam channel changes while a note is held.
TEST(MidiInput, NotesGoToTheJamChannelOrTheirOwn) {
    struct Step {
        MidiNote note;
        std::uint8_t jamChannel;
        const char* events;
    };
    // Song notes are the MIDI notes raised by 75: 69 becomes 144, 60 becomes 135 and 127 becomes
    // 202.
    const Step byJamChannel[] = {
        {{0, 69, 100, true}, 1, "on 1:144@100 "},
        {{0, 69, 0, false}, 2, "off 1:144 "},        // released where it started
        {{0, 69, 0, false}, 2, ""},                  // released twice: nothing
        {{5, 60, 90, true}, 2, "on 2:135@90 "},      // any MIDI channel plays the jam channel
        {{5, 127, 1, true}, 3, "on 3:202@1 "},
    };
    // Here the MIDI channel picks the song channel, so 2 plays channel 2, while 0 and 4 lie
    // outside 1 .. 3 and are dropped. The jam channel changing before the release does not move
    // it.
    const Step byMidiChannel[] = {
        {{2, 69, 100, true}, 1, "on 2:144@100 "},
        {{0, 69, 100, true}, 1, ""},                 // channel 0 is not played
        {{0, 69, 0, false}, 1, ""},
        {{4, 69, 100, true}, 1, ""},                 // nor channel 4
        {{2, 69, 0, false}, 3, "off 2:144 "},
    };
    // A fresh routing for each pass keeps notes held in one mode out of the other. channelEnd is
    // exclusive, so 4 leaves channels 1 to 3.
    for (const bool ownChannels : {false, true}) {
        MidiRouting routing;
        routing.byMidiChannel = ownChannels;
        routing.firstChannel = 1;
        routing.channelEnd = 4;
        for (const Step& step : ownChannels ? byMidiChannel : byJamChannel) {
            routing.jamChannel.store(step.jamChannel);
            routeMidiNote(routing, step.note);
            EXPECT_EQ(shown(posted(routing)), step.events) << (ownChannels ? "by MIDI channel" : "jam channel");
        }
    }
}

// Posts two more notes than the queue holds without draining it. Exactly LIVE_QUEUE_SIZE events
// remain, and the two extra are counted in dropped.
TEST(MidiInput, AFullQueueDropsAndCounts) {
    MidiRouting routing;
    routing.channelEnd = 1;
    for (std::size_t note = 0; note < LIVE_QUEUE_SIZE + 2; ++note) {
        routeMidiNote(routing, {0, static_cast<std::uint8_t>(note % MIDI_NOTES), 100, true});
    }
    EXPECT_EQ(posted(routing).size(), LIVE_QUEUE_SIZE);
    EXPECT_EQ(routing.queue.dropped.load(), 2u);
}

TEST(MidiInput, SourcesChosenByNumberOrName) {
    const std::vector<MidiSource> sources = {{"JACK", 0, "system:midi_capture_1"},
                                             {"JACK", 1, "system:midi_capture_2"},
                                             {"JACK", 2, "Keystation:out"},
                                             {"JACK", 3, "Keystation:out 2"}};
    const std::pair<const char*, std::size_t> chosen[] = {
        {"1", 0}, {"4", 3}, {"capture_2", 1}, {"keystation:OUT 2", 3}, {"Keystation:out", 2}};
    // A number picks by its 1-based place in the list, and other text matches part of a name
    // regardless of case. An exact name wins over the names that contain it, so 'Keystation:out'
    // picks the third source although the fourth contains it too.
    for (const auto& [wanted, at] : chosen) EXPECT_EQ(&chooseMidiSource(sources, wanted), &sources[at]) << wanted;

    // An unknown number and text that matches two names are both refused, and the message lists
    // every source by its 1-based number.
    const std::pair<const char*, const char*> refused[] = {
        {"5", "--midi: no MIDI source matches '5'; they are 1 'system:midi_capture_1', 2 'system:midi_capture_2', "
              "3 'Keystation:out', 4 'Keystation:out 2'"},
        {"capture", "--midi: several MIDI sources match 'capture'; they are 1 'system:midi_capture_1', "
                    "2 'system:midi_capture_2', 3 'Keystation:out', 4 'Keystation:out 2'"},
    };
    for (const auto& [wanted, message] : refused) {
        try {
            chooseMidiSource(sources, wanted);
            ADD_FAILURE() << wanted;
        } catch (const CommandLineError& error) {
            EXPECT_EQ(error.what(), std::string(message));
        }
    }
    try {
        // With no sources at all, the message says there are none instead of listing them.
        chooseMidiSource({}, "Keystation");
        ADD_FAILURE();
    } catch (const CommandLineError& error) {
        EXPECT_EQ(error.what(), std::string("--midi: no MIDI source matches 'Keystation'; there are none"));
    }
}

}  // namespace

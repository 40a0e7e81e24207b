// The signals that end mivoplay (SIGINT, SIGTERM, SIGHUP), caught so that
// the player can stop playback, clear its status line and give the
// terminal its settings back before it ends by the same signal.
//
// The handler only notes the signal and writes to a wake-up descriptor, so
// that the player's main loop, waiting on that descriptor, sees it at once
// whichever thread the signal reached.
#pragma once

// Catches the signals from now on; `wakeDescriptor` gets a write for each.
void catchEndingSignals(int wakeDescriptor);

// The signal caught, or 0.
int endingSignal();

// Gives the signals their earlier handling back.
void releaseEndingSignals();

// Ends the program by `signal` as if it had never been caught.
[[noreturn]] void endBySignal(int signal);

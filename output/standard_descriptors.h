// Standard input, output and error open before a program opens anything.
//
// A program started with one of them closed (`prog >&-`) would be given
// that number for the next file it opens, and whatever it means for the
// standard stream (a message, the song written to `-`, a key read) would
// reach that file instead. Each closed one is opened onto /dev/null: read
// from, it is at its end; written to, it takes everything.
#pragma once

// Call first thing in main. False when one is closed and /dev/null cannot
// be opened in its place: the program cannot run safely then, and has no
// sure way to say so.
bool openStandardDescriptors();

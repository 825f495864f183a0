// Scripts for the emulated line adapter: what its two receive lines carry and
// when, one command a line ('#' starts a comment). Times are in the adapter's
// units of 0.1 ms unless they end in "us" or "ms" ("12.5ms", "250us", "3.5").
// LINE is A or B (PORT likewise for records); bytes are two hex digits.
//
//   at TIME                       the script's time (it may go back, but not
//                                 before what the adapter already reported)
//   wait TIME                     the time moves on
//   format LINE|* BAUD 8N1        the senders' character format (default
//                                 9600 8N1; parity N O E M S)
//   send LINE ITEM... [end]       characters back to back from the script's
//                                 time; ITEM is a byte, a byte with "/p" (bad
//                                 parity) or "/f" (bad stop bit), or "break";
//                                 "end": the last one ends a frame. The time
//                                 moves to the end of the last character.
//   hdlc LINE [nrzi] BYTE...      a bit-oriented frame with its frame check
//   bits LINE 0110...             line levels at the line's bit rate ('_' is
//                                 ignored)
//   carrier|cts|dsr LINE on|off   a modem line changes
//   record PORT TYPE DATA [TIME]  a record put into the port's stream as the
//                                 adapter's own; TIME is the 16-bit timer
//                                 value (default: the timer at the script's
//                                 time). Numbers are decimal or 0x hex.
//                                 Records one after the other for one port
//                                 reach it together, in one transfer.
//   advance                       the adapter reports everything up to the
//                                 script's time (also done before a record and
//                                 at the end)
#pragma once

#include "platform/cstring.h"

class CQorEmulatedAdapter;

// Runs a script on an adapter with the manual clock. On an error the commands
// before the bad line have run; the error names the line.
bool RunAdapterScript(CQorEmulatedAdapter& adapter, const CString& script, CString* error);

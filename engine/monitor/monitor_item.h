// MonitorItem: what a port hands to its monitor thread. A port queues one for
// every finished frame, frame start, line change and notice; the monitor
// thread takes them in order and acts by type.
#pragma once

#include <memory>
#include <vector>

#include "core/message.h"
#include "engine/protocol/stream_key.h"
#include "platform/types.h"

class CKTExchange;

enum MonitorItemType : int {
    MIT_FRAME = 0,              // own-direction frame finished
    MIT_OTHER_FRAME = 1,        // other-direction frame finished
    MIT_LINE_CHANGE = 2,        // carrier or CTS changed; the message describes it
    MIT_FRAME_STARTED = 3,      // a frame has started: the protocol timers stop
    MIT_CONNECTION_CHANGE = 4,  // a connection was made, accepted or failed
    MIT_NOTICE = 5,             // a notice message
    MIT_CONNECTION_CLOSED = 6,  // a connection was closed
    MIT_UNCONNECTED_SEND = 7,   // a transmission while unconnected
    MIT_LINE_EVENT = 8,         // a line event record of the adapter
    // A frame that had started was dropped (the echo of an own transmission):
    // the protocol timers that its start stopped run on.
    MIT_FRAME_DROPPED = 9,
    // The port's input ended (the end of a capture): time-outs still running
    // on the capture's time run out.
    MIT_INPUT_END = 10,
};

struct MonitorItem {
    int type = MIT_FRAME;
    std::unique_ptr<CKTMessage> message;  // owned until handed on
    CKTExchange* exchange = nullptr;      // matched to the frame, or null
    int element = 0;
    int carrier = 0;  // modem line state 1
    int cts = 0;      // modem line state 2
    // When it reached its port's queue, counted across every port of the
    // process: the reader of two ports handles their items in this order.
    ULONGLONG order = 0;
    // The connection of a frame, where its port watches several.
    StreamKey stream{};
};

// Items in their order. A port and its reader hand the lists back and forth,
// so that their room is kept.
using MonitorItemList = std::vector<MonitorItem>;

// StreamKey: the connection a frame came on, where one port watches several
// (the capture port: both ends of a TCP connection or a UDP flow). All zero
// for a port of one line.
#pragma once

#include "platform/types.h"

struct StreamKey {
    ULONGLONG low = 0, high = 0;
    bool operator==(const StreamKey&) const = default;
};

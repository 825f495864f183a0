// String-table ids of the windows' texts. The texts are entered in
// ui_strings.cpp.
#pragma once

#include "platform/types.h"

namespace ui_strings {

enum Id : UINT {
    // a grid cell's value refused
    kInvalidDataValue = 10055,
    // status bar indicators; the digit texts size the counter panes
    kIndicatorTotal = 10104,
    kIndicatorOk = 10105,
    kIndicatorNoResponse = 10106,
    kIndicatorParity = 10107,
    kIndicatorSecurity = 10108,
    kIndicatorFourDigits = 10110,
    kIndicatorSixDigits = 10139,
    // bars
    kToolBar = 10189,
    kTimelineBar = 10190,
    // about box
    kVersion = 10137,
    kUsbSerialNumber = 10195,
    kUsbFirmwareVersion = 10196,
    // property sheet captions
    kCommunicationProperties = 10175,
    kDisplayProperties = 10176,
    kProtocolProperties = 10177,
    kPointConfigurationProperties = 10178,
    kAuxiliaryFilesProperties = 10179,
    kTimelineProperties = 10180,
    kEventProperties = 10232,
};

}  // namespace ui_strings

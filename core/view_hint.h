// The numbered hints by which the document tells the main frame, the bars,
// the property sheets and the views what changed. The layers below the
// document send some of them through their owners' callbacks (the capture
// store, the runners, the line analyzer, a protocol's settings page), so the
// numbers live here, once; what a hint carries is the document's
// (app/doc/view_hint.h).
#pragma once

enum ViewHint : int {
    HINT_PLAIN_REFRESH = 0,  // message sink after a capture-file failure
    HINT_SETTINGS_CHANGED = 1,
    HINT_STARTUP = 2,           // once, after the main window exists
    HINT_EXCHANGE_CHANGED = 3,  // the exchange
    HINT_EXCHANGE_ADDED = 4,    // value: the list row it was inserted at
    HINT_EXCHANGE_REMOVED = 5,  // value: the list row it was removed from
    HINT_EXCHANGES_LOADED = 6,
    HINT_EXCHANGES_CLEARED = 7,
    HINT_RUN_STARTED = 8,
    HINT_RUN_STOPPED = 9,
    HINT_MESSAGE_ADDED = 10,  // value: the message's store position
    HINT_MARK_SET = 12,       // value: store position of the newly marked message
    HINT_MARK_CLEARED = 13,   // value: store position of the previously marked message
    HINT_REFRESH = 14,
    HINT_FIND_RESULT = 15,      // value: store position of the found message
    HINT_MESSAGE_DROPPED = 16,  // heights: layout heights of the dropped messages
    HINT_EVENTLOG_CHANGED = 17,
    HINT_ANALYZER_DATA = 18,
    HINT_ANALYZER_STOPPED = 19,
    HINT_POINTS_CHANGED = 20,
    HINT_POINT_VALUE = 21,             // point: the changed point
    HINT_CONTROL_PROGRESS_IDLE = 23,   // value: the control runner's value
    HINT_CONTROL_PROGRESS_EVENT = 24,  // value: the control runner's value
    HINT_CONTROL_DONE = 25,            // value: the control runner's value
    HINT_PROTOCOL_OPTIONS = 26,
};
// 11 and 22 are not hints.

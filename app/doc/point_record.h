// PointRecord: what the document keeps of one point of an RTU: its name,
// conversion, limits and state names as stored in the point list, the last
// raw and converted values, and the alarm state the event checks keep.
// Records are plain values: copying one copies every member, the two typed
// values deeply.
#pragma once

#include <map>

#include "core/point_key.h"
#include "core/type_data.h"
#include "platform/cstring.h"

struct PointRecord {
    // Change state: not received since loading, changed within the
    // highlight time, received and aged.
    enum ChangeState { kNotReceived = 0, kChanged = 1, kAged = 2 };

    int index = -1;     // "Index"; -1 until the row exists
    CString rtuName;    // "RTUName"
    CString pointName;  // "PointName"
    int changeState = kAged;
    int hiliteCountdown = 0;  // ms until a change mark ages (not stored)
    CQorTypeData rawValue;    // "Raw"
    CQorTypeData value;       // "Value", the converted value
    double scale = 1.0;       // "Scale"
    double offset = 0.0;      // "Offset"
    CString units;            // "Units"
    double limitHi = 0.0;     // "LimitHi"
    double limitLo = 0.0;     // "LimitLo"
    int alarm = 0;            // in alarm (outside limits, alarm state)
    int highSide = 0;         // analog alarm on the high side
    int seen = 0;             // digital point seen once since created
    CString stateNames[4];    // "State0" .. "State3"
    int alarmMask = 0;        // "AlarmMask": bit n = state n alarms
    int event = 0;            // "Event": the point raises events
    int emphasis = 0;         // shown in bold
};

// The document's points, by point identity.
using PointMap = std::map<PointKey, PointRecord>;

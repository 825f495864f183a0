// The ids of the settings pages, shared by the protocols, which list the
// pages of their own settings, and the windows, which map each id to its page
// and its tab text. An id is the page's dialog id: the values never change.
//
// The windows' fixed sheets come first, then one block per protocol family;
// a family adds its pages to its own block (a new family opens a block of
// its own).
#pragma once

#include <vector>

enum class SettingsPageId : int {
    // ---- the fixed sheets of the windows
    // Communication
    CommPorts = 148,    // "Channel"
    LineParams = 132,   // "Line"
    ModemTiming = 140,  // "Modem Timing"
    Delays = 143,       // "Delays"
    NicFilters = 1248,  // "Filters"
    Nic = 1247,         // "Monitor"
    // Display
    Display = 152,       // "General"
    Color = 149,         // "Colors and Fonts"
    PointDisplay = 166,  // "Formats"
    // Protocol-specific, before the protocol's own pages
    SystemDefaults = 1250,  // "Exchange Defaults"
    MessageTime = 1251,     // "Message Time"
    ForceErrors = 145,      // "Force Errors"
    // Point configuration
    PointInfo = 146,   // "Info"
    AnalogInfo = 147,  // "Analog Point Info"
    PulseInfo = 163,   // "Pulse Point Info"
    // Auxiliary files
    Capture = 156,   // "Capture"
    EventLog = 195,  // "Event Log"
    // Timeline and events
    Timeline = 162,  // "Timeline"
    Event = 1240,    // "Enable Events"

    // ---- the character protocols (engine): the asynchronous line
    Asynch = 1204,  // "Asynch"

    // ---- binary
    Binary = 1217,  // "Binary"

    // ---- modbus
    Modbus = 1261,  // "Modbus"

    // ---- dnp3
    Dnp = 192,       // "DNP 3.0"
    DnpHost = 1219,  // "Host"

    // ---- iec60870 (101, 103, 104)
    Iec101 = 1200,   // "IEC 870-5-101"
    Iec103 = 1222,   // "IEC 870-5-103"
    Iec104 = 1242,   // "IEC 870-5-104"
    IecHost = 1241,  // "Host": host name and port of a TCP connection, also Modbus/TCP's

    // ---- conitel
    Conitel = 1203,  // "Conitel"

    // ---- tejas (Valmet series)
    Tejas = 1221,  // "Valmet Series (III & iV)"

    // ---- trw
    Trw = 1245,  // "TRW (9550 && System 9)"

    // ---- rockwell
    Rockwell = 1246,  // "Rockwell"

    // ---- the TCP variants of the older families (SES-92, Tejas)
    Host = 1260,  // "Host": host name and port of a TCP connection
};

// The pages a protocol adds to the Protocol-specific sheet, in tab order.
using PropertyPageList = std::vector<SettingsPageId>;

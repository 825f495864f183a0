// The application layer's object headers and object layouts: what the
// qualifier octet says about the range field and the prefixes, and how many
// octets one object of a group and variation takes and what they hold.
//
// Object header: group, variation, qualifier, then the range field. The
// qualifier's bits 4-6 are the prefix code (octets before each object: an
// index or an object size), bits 0-3 the range code (start and stop, a count,
// or nothing). All numbers go least significant octet first.
#pragma once

#include <cstdint>

namespace dnp3 {

// Octets of one number of the range field of a range code (0-15).
int RangeOctets(int qualifier);
// Octets of the prefix before each object: 0 for codes 0 and 7, 1 for 1 and
// 4, 2 for 2 and 5, 4 for 3 and 6.
int PrefixOctets(int qualifier);
inline int PrefixCode(int qualifier) { return (qualifier >> 4) & 7; }
inline int RangeCode(int qualifier) { return qualifier & 0x0F; }
// Whether a request of the function may carry an object header of the
// group: Confirm, the restarts, Delay Measure and Record Current Time carry
// none, the application functions (16-18) only application identifiers
// (group 90). Every other function (and every response) may carry any.
inline bool HeaderFitsFunction(int function, int group) {
    switch (function) {
    case 0:
    case 13:
    case 14:
    case 23:
    case 24: return false;
    case 16:
    case 17:
    case 18: return group == 90;
    default: return true;
    }
}
// Range codes 10 and 12-15 are reserved: no header may carry them.
inline bool IsReservedRange(int qualifier) { return RangeCode(qualifier) == 10 || RangeCode(qualifier) >= 12; }
// Range codes 0-5 give a start and a stop.
inline bool IsStartStop(int qualifier) { return RangeCode(qualifier) <= 5; }
// Range codes 7-9 and 11 give a count.
inline bool IsCount(int qualifier) {
    const int code = RangeCode(qualifier);
    return (code >= 7 && code <= 9) || code == 11;
}
// Prefix codes 1-3 carry a point index, 4-6 an object size.
inline bool HasIndexPrefix(int qualifier) { return PrefixCode(qualifier) >= 1 && PrefixCode(qualifier) <= 3; }
inline bool HasSizePrefix(int qualifier) { return PrefixCode(qualifier) >= 4 && PrefixCode(qualifier) <= 6; }

// How the octets of one object are read.
enum class ObjectForm : uint8_t {
    Unknown,       // no layout: the octets are kept as they came
    Packed1,       // one octet of up to 8 single bits
    Packed2,       // one octet of up to 4 double bits
    State1,        // flag octet with the state in bit 7 [time]
    State2,        // flag octet with the state in bits 6-7 [time]
    CommandState,  // commanded state in bit 7, control status in bits 0-6 [time]
    Crob,          // control relay output block (11 octets)
    Number,        // [flag octet] number [time]
    OutputBlock,   // analog output block: number, control status
    CommandValue,  // control status, number [time]
    Time,          // time and date [interval]
    Cto,           // time and date of the relative times that follow
    Delay,         // 16-bit delay in seconds or milliseconds
    Indications,   // packed internal indication bits
    Storage,       // repeating status (2), group, variation
    Stream,        // octets recorded one by one, to the end of the fragment
    Octets,        // an octet string of `size` octets
    FloatOld,      // flag, a skipped octet, a float
    Bcd,           // packed BCD digits
    Attribute,     // device attribute: data type, length, value
    FileId,        // file identifier: fixed fields, then the name
    FreeFormat,    // octets of a size the size prefix gives, kept whole
    Auth,          // authentication: a fixed part, then octets of the size prefix's size
};

// A number's kind.
enum class NumberKind : uint8_t { None, Unsigned, Signed, Float };

struct ObjectLayout {
    ObjectForm form = ObjectForm::Unknown;
    int size = 0;       // octets of one object
    bool flag = false;  // a flag octet comes first
    int width = 0;      // octets of the number
    NumberKind number = NumberKind::None;
    int time = 0;       // octets of the time after the number: 6 absolute, 2 relative to the CTO
    int pointType = 0;  // PointKey field 4
    int element = 0;    // ElementType of the recorded value
    int fixed = 0;      // Auth: octets of the fixed part
};

// Octets of the fixed fields of a file identifier, before its name.
inline constexpr int kFileIdFixedOctets = 34;

// The layout of one object of a group and variation; Unknown for a group
// or variation without one.
ObjectLayout LayoutOf(int group, int variation);

// The application functions whose requests name objects without carrying
// their data (read, freezes, initialize data, unsolicited on/off, assign
// class).
bool RequestCarriesNoData(int function);
// Those whose index prefixes name points without objects after them: the
// above and the freezes with time.
bool RequestCarriesIndexesOnly(int function);
// Responses and unsolicited responses carry the internal indications.
inline bool HasIndications(int function) { return function >= 129 && function <= 131; }
// Functions that are no request of their own (confirm, authentication,
// responses).
bool IsRequestFunction(int function);

}  // namespace dnp3

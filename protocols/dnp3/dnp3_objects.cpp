#include "protocols/dnp3/dnp3_objects.h"

#include "core/exchange_element.h"

namespace dnp3 {

namespace {

using F = ObjectForm;
using N = NumberKind;

// Point types of the point list.
enum : int {
    kBinaryInput = 1,
    kDoubleBitInput = 2,
    kBinaryOutputStatus = 3,
    kAnalogInput = 4,
    kAnalogOutputStatus = 5,
    kFrozenCounter = 6,
    kBinaryCounter = 7,
    kControl = 9,
    kOutputBlock = 10,
    kDeadband = 12,
};

ObjectLayout Bits(F form, int pointType, int element, int time = 0) {
    ObjectLayout l;
    l.form = form;
    l.size = 1 + time;
    l.time = time;
    l.pointType = pointType;
    l.element = element;
    return l;
}

ObjectLayout Num(bool flag, int width, N kind, int time, int pointType, int element) {
    ObjectLayout l;
    l.form = F::Number;
    l.flag = flag;
    l.width = width;
    l.number = kind;
    l.time = time;
    l.size = (flag ? 1 : 0) + width + time;
    l.pointType = pointType;
    l.element = element;
    return l;
}

ObjectLayout Counter(int group, int variation) {
    const int type = group == 20 || group == 22 ? kBinaryCounter : kFrozenCounter;
    const bool timed = group != 20;  // variations 5-8 carry a time in 21, 22 and 23
    switch (variation) {
    case 1:
    case 3: return Num(true, 4, N::Unsigned, 0, type, ET_PULSE);
    case 2:
    case 4: return Num(true, 2, N::Unsigned, 0, type, ET_PULSE);
    case 5:
    case 7: return Num(timed, 4, N::Unsigned, timed ? 6 : 0, type, ET_PULSE);
    case 6:
    case 8: return Num(timed, 2, N::Unsigned, timed ? 6 : 0, type, ET_PULSE);
    case 9:
    case 11:
        if (group == 21) return Num(false, 4, N::Unsigned, 0, type, ET_PULSE);
        break;
    case 10:
    case 12:
        if (group == 21) return Num(false, 2, N::Unsigned, 0, type, ET_PULSE);
        break;
    default: break;
    }
    return {};
}

// Analog events and frozen analogs (32, 33, 42) share one table.
ObjectLayout AnalogEvent(int type, int variation) {
    switch (variation) {
    case 1: return Num(true, 4, N::Signed, 0, type, ET_ANALOG);
    case 2: return Num(true, 2, N::Signed, 0, type, ET_ANALOG);
    case 3: return Num(true, 4, N::Signed, 6, type, ET_ANALOG);
    case 4: return Num(true, 2, N::Signed, 6, type, ET_ANALOG);
    case 5: return Num(true, 4, N::Float, 0, type, ET_ANALOG);
    case 6: return Num(true, 8, N::Float, 0, type, ET_ANALOG);
    case 7: return Num(true, 4, N::Float, 6, type, ET_ANALOG);
    case 8: return Num(true, 8, N::Float, 6, type, ET_ANALOG);
    default: return {};
    }
}

ObjectLayout Analog(int group, int variation) {
    const int type = kAnalogInput;
    if (group == 30) {
        switch (variation) {
        case 1: return Num(true, 4, N::Signed, 0, type, ET_ANALOG);
        case 2: return Num(true, 2, N::Signed, 0, type, ET_ANALOG);
        case 3: return Num(false, 4, N::Signed, 0, type, ET_ANALOG);
        case 4: return Num(false, 2, N::Signed, 0, type, ET_ANALOG);
        case 5: return Num(true, 4, N::Float, 0, type, ET_ANALOG);
        case 6: return Num(true, 8, N::Float, 0, type, ET_ANALOG);
        default: return {};
        }
    }
    // 31, frozen analog inputs.
    switch (variation) {
    case 1: return Num(true, 4, N::Signed, 0, type, ET_ANALOG);
    case 2: return Num(true, 2, N::Signed, 0, type, ET_ANALOG);
    case 3: return Num(true, 4, N::Signed, 6, type, ET_ANALOG);
    case 4: return Num(true, 2, N::Signed, 6, type, ET_ANALOG);
    case 5: return Num(false, 4, N::Signed, 0, type, ET_ANALOG);
    case 6: return Num(false, 2, N::Signed, 0, type, ET_ANALOG);
    case 7: return Num(true, 4, N::Float, 0, type, ET_ANALOG);
    case 8: return Num(true, 8, N::Float, 0, type, ET_ANALOG);
    default: return {};
    }
}

ObjectLayout OutputBlock(int variation) {
    static constexpr int kWidths[] = {0, 4, 2, 4, 8};
    if (variation < 1 || variation > 4) return {};
    ObjectLayout l =
        Num(false, kWidths[variation], variation >= 3 ? N::Float : N::Signed, 0, kOutputBlock, ET_ANALOG_CTL);
    l.form = F::OutputBlock;
    l.size += 1;
    return l;
}

// Analog output command events: the control status, then the value.
ObjectLayout CommandValue(int variation) {
    ObjectLayout l = AnalogEvent(kAnalogOutputStatus, variation);
    if (l.form == F::Unknown) return l;
    l.form = F::CommandValue;
    return l;
}

}  // namespace

int RangeOctets(int qualifier) {
    static constexpr int kOctets[16] = {1, 2, 4, 1, 2, 4, 0, 1, 2, 4, 0, 1, 0, 0, 0, 0};
    return kOctets[RangeCode(qualifier)];
}

int PrefixOctets(int qualifier) {
    static constexpr int kOctets[8] = {0, 1, 2, 4, 1, 2, 4, 0};
    return kOctets[PrefixCode(qualifier)];
}

ObjectLayout LayoutOf(int group, int variation) {
    switch (group) {
    case 1:
        if (variation == 1) return Bits(F::Packed1, kBinaryInput, ET_DIGITAL);
        if (variation == 2) return Bits(F::State1, kBinaryInput, ET_XDIGITAL);
        break;
    case 2:
        if (variation == 1) return Bits(F::State1, kBinaryInput, ET_XDIGITAL);
        if (variation == 2) return Bits(F::State1, kBinaryInput, ET_XDIGITAL, 6);
        if (variation == 3) return Bits(F::State1, kBinaryInput, ET_XDIGITAL, 2);
        break;
    case 3:
        if (variation == 1) return Bits(F::Packed2, kDoubleBitInput, ET_DIGITAL);
        if (variation == 2) return Bits(F::State2, kDoubleBitInput, ET_XDIGITAL);
        break;
    case 4:
        if (variation == 1) return Bits(F::State2, kDoubleBitInput, ET_XDIGITAL);
        if (variation == 2) return Bits(F::State2, kDoubleBitInput, ET_XDIGITAL, 6);
        if (variation == 3) return Bits(F::State2, kDoubleBitInput, ET_XDIGITAL, 2);
        break;
    case 10:
        if (variation == 1) return Bits(F::Packed1, kControl, ET_DIGITAL_CTL);
        if (variation == 2) return Bits(F::State1, kBinaryOutputStatus, ET_XDIGITAL);
        break;
    case 11:
        if (variation == 1) return Bits(F::State1, kBinaryOutputStatus, ET_XDIGITAL);
        if (variation == 2) return Bits(F::State1, kBinaryOutputStatus, ET_XDIGITAL, 6);
        break;
    case 12:
        if (variation == 1 || variation == 2) {
            ObjectLayout l = Bits(F::Crob, kControl, ET_DIGITAL_CTL);
            l.size = 11;
            return l;
        }
        if (variation == 3) return Bits(F::Packed1, kControl, ET_DIGITAL_CTL);
        break;
    case 13:
        if (variation == 1) return Bits(F::CommandState, kBinaryOutputStatus, ET_XDIGITAL);
        if (variation == 2) return Bits(F::CommandState, kBinaryOutputStatus, ET_XDIGITAL, 6);
        break;
    case 20:
    case 21:
    case 22:
    case 23: return Counter(group, variation);
    case 30:
    case 31: return Analog(group, variation);
    case 32:
    case 33: return AnalogEvent(kAnalogInput, variation);
    case 34:
        // Deadbands are unsigned.
        if (variation == 1) return Num(false, 2, N::Unsigned, 0, kDeadband, ET_DEADBAND);
        if (variation == 2) return Num(false, 4, N::Unsigned, 0, kDeadband, ET_DEADBAND);
        if (variation == 3) return Num(false, 4, N::Float, 0, kDeadband, ET_DEADBAND);
        break;
    case 40:
        if (variation == 1) return Num(true, 4, N::Signed, 0, kAnalogOutputStatus, ET_ANALOG);
        if (variation == 2) return Num(true, 2, N::Signed, 0, kAnalogOutputStatus, ET_ANALOG);
        if (variation == 3) return Num(true, 4, N::Float, 0, kAnalogOutputStatus, ET_ANALOG);
        if (variation == 4) return Num(true, 8, N::Float, 0, kAnalogOutputStatus, ET_ANALOG);
        break;
    case 41: return OutputBlock(variation);
    case 42: return AnalogEvent(kAnalogOutputStatus, variation);
    case 43: return CommandValue(variation);
    case 50:
        if (variation == 1 || variation == 3) {
            ObjectLayout l{F::Time, 6};
            l.element = ET_DATETIME;
            return l;
        }
        if (variation == 2 || variation == 4) {
            // The time and an interval count; variation 4 adds the
            // interval's unit.
            ObjectLayout l{F::Time, variation == 2 ? 10 : 11};
            l.width = 4;
            l.number = N::Unsigned;
            l.element = ET_DATETIME;
            return l;
        }
        break;
    case 51:
        if (variation == 1 || variation == 2) {
            ObjectLayout l{F::Cto, 6};
            l.element = ET_DATETIME;
            return l;
        }
        break;
    case 52:
        if (variation == 1 || variation == 2) {
            ObjectLayout l{F::Delay, 2};
            l.element = ET_TIMEDELAY;
            return l;
        }
        break;
    case 80:
        if (variation == 1) return ObjectLayout{F::Indications, 1};
        break;
    case 81:
        if (variation == 1) return ObjectLayout{F::Storage, 4};
        break;
    case 82:
    case 83:
    case 90:
        if (variation == 1) return ObjectLayout{F::Stream, 1};
        break;
    case 100:
        if (variation == 1 || variation == 2) {
            ObjectLayout l = Num(true, variation == 1 ? 4 : 8, N::Float, 0, kAnalogInput, ET_ANALOG);
            l.form = F::FloatOld;
            l.size += 1;
            return l;
        }
        break;
    case 101:
        if (variation >= 1 && variation <= 3) {
            ObjectLayout l = Num(false, 2 << (variation - 1), N::Unsigned, 0, kFrozenCounter, ET_PULSE);
            l.form = F::Bcd;
            return l;
        }
        break;
    case 110:
    case 111:
    case 112:
    case 113: return ObjectLayout{F::Octets, variation == 0 ? 1 : variation};
    case 0:
        // The variation names the attribute; its size comes with it.
        return ObjectLayout{F::Attribute, 2};
    case 70:
        if (variation == 1) return ObjectLayout{F::FileId, kFileIdFixedOctets};
        if (variation >= 2 && variation <= 8) return ObjectLayout{F::FreeFormat, 0};
        break;
    case 85:
    case 87:
    case 88:
        if (variation == 1) return ObjectLayout{F::FreeFormat, 0};
        break;
    case 86:
        if (variation >= 1 && variation <= 3) return ObjectLayout{F::FreeFormat, 0};
        break;
    case 120: {
        ObjectLayout l{F::Auth, 0};
        switch (variation) {
        case 1:
        case 5:
        case 7: l.fixed = 8; return l;
        case 2:
        case 6: l.fixed = 6; return l;
        case 3:
            l.fixed = 6;
            l.size = 6;
            return l;
        case 4:
            l.fixed = 2;
            l.size = 2;
            return l;
        case 9: return l;
        default: break;
        }
        break;
    }
    default: break;
    }
    return {};
}

bool RequestCarriesNoData(int function) {
    switch (function) {
    case 1:
    case 7:
    case 8:
    case 9:
    case 10:
    case 15:
    case 20:
    case 21:
    case 22: return true;
    default: return false;
    }
}

bool RequestCarriesIndexesOnly(int function) {
    return RequestCarriesNoData(function) || function == 11 || function == 12;
}

bool IsRequestFunction(int function) {
    return !(function == 0 || function == 32 || function == 33 || function == 129 || function == 130 ||
             function == 131);
}

}  // namespace dnp3

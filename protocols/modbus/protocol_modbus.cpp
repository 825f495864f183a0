/*
 * Recognises, decodes, formats and writes Modbus frames for serial RTU, serial ASCII and TCP; the
 * latter two inherit the RTU class and replace its framing, check code and request pairing. A
 * received frame passes through CheckFrame, which picks an exchange or one of the protocol's own
 * layouts, then DecodeFrame, which fills a message, whose values FormatConstant and FormatData
 * turn into text. Exception responses and broadcasts are matched through altered copies of an
 * exchange. Length settings are shifted during a call, and layouts and function 43 progress are
 * kept in members, so decoding one frame must finish before the next begins.
 */
#include "protocols/modbus/protocol_modbus.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "core/component.h"
#include "core/exchange.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/value_text.h"
#include "engine/registry/proto_factory.h"
#include "platform/string_table.h"
#include "protocols/modbus/modbus_rtu_sim.h"
#include "protocols/modbus/modbus_strings.h"

namespace {

CKTProtoFactory<CProtocolAsynchModbusRtu, CProtocolAsynchModbusRtu::kProtocolId> s_rtuFactory;
CKTProtoFactory<CProtocolAsynchModbusASCII, CProtocolAsynchModbusASCII::kProtocolId> s_asciiFactory;
CKTProtoFactory<CProtocolAsynchModbusTCP, CProtocolAsynchModbusTCP::kProtocolId> s_tcpFactory;

// The group codes are the read function codes themselves, which is why DecodeAnalogPoints and
// DecodeDigitalPoints can store a frame's function code as a point's GroupCode.
const CaptionPair kGroupCaptions[] = {
    {CProtocolAsynchModbusRtu::kReadCoils, modbus_strings::kCoilStatus},
    {CProtocolAsynchModbusRtu::kReadDiscreteInputs, modbus_strings::kInputStatus},
    {CProtocolAsynchModbusRtu::kReadHoldingRegisters, modbus_strings::kHoldingRegisters},
    {CProtocolAsynchModbusRtu::kReadInputRegisters, modbus_strings::kInputRegisters},
    {0, 0},
};

// Registers read as bits number them register x 16 + bit.
constexpr int kBitsPerRegisterText = 16;

// The first set value among the lists, in order; NOT_SET when none is.
LONG FirstSet(std::initializer_list<LONG> candidates) {
    // The order of the list is the order of preference. Only NOT_SET counts as absent, so a 0 in
    // an earlier place is returned and hides the later candidates.
    for (LONG v : candidates)
        if (v != NOT_SET) return v;
    return NOT_SET;
}

bool IsWriteMultiple(int function) {
    return function == CProtocolAsynchModbusRtu::kWriteMultipleCoils ||
           function == CProtocolAsynchModbusRtu::kWriteMultipleRegisters;
}

// Octets between a read response's byte count and a write request's: start
// address and quantity (function 23: read and write start and quantity).
int ByteCountShift(int function) {
    // A read response has its byte count right after the function code. A request of function 15
    // or 16 puts two octets of start and two of quantity in between, hence 4; function 23 puts two
    // such pairs there, hence 8. A result of 0 also means that the function's request has no byte
    // count, which CarriesByteCount relies on.
    if (IsWriteMultiple(function)) return 4;
    if (function == CProtocolAsynchModbusRtu::kReadWriteMultipleRegisters) return 8;
    return 0;
}

// Frames of the function that carry a byte count in that direction.
bool CarriesByteCount(int function, int direction) {
    using R = CProtocolAsynchModbusRtu;
    // Direction 0 is the request and 1 the response. Functions 15 and 16 are missing from the
    // responses below because their replies echo start and quantity without a byte count, and an
    // exception code falls to the default since its high bit is set.
    if (direction == 0) return ByteCountShift(function) != 0;
    switch (function) {
    case R::kReadCoils:
    case R::kReadDiscreteInputs:
    case R::kReadHoldingRegisters:
    case R::kReadInputRegisters:
    case R::kReadWriteMultipleRegisters: return true;
    default: return false;
    }
}

// Temporarily shifted settings, put back when the scope ends.
class ScopedShift {
public:
    // The old value is saved before the shift and written back as it was, on every way out of the
    // scope. Two shifts of the same field must nest, which local variables do by themselves, as
    // they end in reverse order.
    ScopedShift(LONG& field, LONG by) : field_(field), saved_(field) { field_ += by; }
    ~ScopedShift() { field_ = saved_; }
    // A copy would hold the same field and restore it a second time, perhaps after another shift
    // has begun.
    ScopedShift(const ScopedShift&) = delete;
    ScopedShift& operator=(const ScopedShift&) = delete;

private:
    LONG& field_;
    LONG saved_;
};

}  // namespace

// ---- Modbus/RTU ----------------------------------------------------------------------------

int CProtocolAsynchModbusRtu::QuantityLimit(int function) {
    // These limits keep the data within one frame: 2000 bits or 125 registers are 250 octets of
    // read data, 1968 bits or 123 registers are 246 octets of write data. For function 23 the
    // number is its read quantity; the write quantity has its own constant. A result of 0 means
    // that no limit is known, and then CheckQuantities checks nothing and GetPointCount finds no
    // points.
    switch (function) {
    case kReadCoils:
    case kReadDiscreteInputs: return 2000;
    case kReadHoldingRegisters:
    case kReadInputRegisters:
    case kReadWriteMultipleRegisters: return 125;
    case kWriteMultipleCoils: return 1968;
    case kWriteMultipleRegisters: return 123;
    default: return 0;
    }
}

// An empty name has a meaning beyond display: CheckFrame sends a code without a name to the shared
// kAnyException layout, so a name added here also gives its code a layout of its own. Codes 7 and
// 9 have none.
CString CProtocolAsynchModbusRtu::ExceptionName(int code) {
    switch (code) {
    case 1: return "Illegal Function";
    case 2: return "Illegal Data Address";
    case 3: return "Illegal Data Value";
    case 4: return "Slave Device Failure";
    case 5: return "Acknowledge";
    case 6: return "Slave Device Busy";
    case 8: return "Memory Parity Error";
    case 10: return "Gateway Path Unavailable";
    case 11: return "Gateway Target Device Failed to Respond";
    default: return CString();
    }
}

// Codes 5 to 9, 19 and those above 20 give an empty string, which DiagnosticCodeText shows as
// Unknown followed by the number.
CString CProtocolAsynchModbusRtu::DiagnosticName(int subFunction) {
    switch (subFunction) {
    case 0: return "Return Query Data";
    case 1: return "Restart Communications Option";
    case 2: return "Return Diagnostic Register";
    case 3: return "Change ASCII Input Delimiter";
    case 4: return "Force Listen Only Mode";
    case 10: return "Clear Counters and Diagnostic Register";
    case 11: return "Return Bus Message Count";
    case 12: return "Return Bus Communication Error Count";
    case 13: return "Return Bus Exception Error Count";
    case 14: return "Return Slave Message Count";
    case 15: return "Return Slave No Response Count";
    case 16: return "Return Slave NAK Count";
    case 17: return "Return Slave Busy Count";
    case 18: return "Return Bus Character Overrun Count";
    case 20: return "Clear Overrun Counter and Flag";
    default: return CString();
    }
}

// The check code set here is the RTU default. The constructors of the ASCII and TCP classes run
// after this one and replace or remove it. The captions are read once, so the string table must
// hold its Modbus block before a protocol is built.
CProtocolAsynchModbusRtu::CProtocolAsynchModbusRtu() {
    m_security = std::make_unique<CSecurityCRC16>();
    m_onCaption = CStringTable::Load(modbus_strings::kOn);
    m_offCaption = CStringTable::Load(modbus_strings::kOff);
    LoadCaptionMap(m_groupNames, kGroupCaptions);
}

CProtocolAsynchModbusRtu::~CProtocolAsynchModbusRtu() = default;

// A component lends its name to a part only when it carries the point id attribute; otherwise, or
// when the index is outside the list, the caption is empty. The station is taken from component 0,
// while m_pointSpcl counts from 1, so a value of 0 there leads to index -1 and an empty caption.
CString CProtocolAsynchModbusRtu::PointIdPartCaption(const ComponentList& components, int part) {
    auto identityName = [&](int index) {
        if (index < 0 || index >= static_cast<int>(components.size())) return CString();
        const CKTComponent& c = components[static_cast<size_t>(index)];
        return (c.m_attr & CKTComponent::kAttrPointId) ? c.m_name : CString();
    };
    switch (part) {
    case PointKey::Rtu: return identityName(0);
    case PointKey::GroupNumber: return CStringTable::Load(modbus_strings::kGroup);
    case PointKey::PointType: return CStringTable::Load(modbus_strings::kPointType);
    case PointKey::PointNumber: return identityName(m_pointSpcl - 1);
    default: return CString();
    }
}

// A digital point read from holding registers is stored as one number, register x 16 + bit, and
// shown as register, dot, bit: 1605 becomes 100.5. Other parts, and a number that is not set, are
// left to the inherited text. ParsePointIdPart is the inverse, so the two must keep the same form.
void CProtocolAsynchModbusRtu::AppendPointIdPart(CString& text, const PointKey& key, int part, int displayFormat) {
    if (part == PointKey::PointNumber && key.Get(PointKey::PointType) == PT_DI &&
        key.Get(PointKey::GroupCode) == kReadHoldingRegisters && key.Get(PointKey::PointNumber) != NOT_SET) {
        const DWORD n = static_cast<DWORD>(key.Get(PointKey::PointNumber));
        AppendDecimal(text, static_cast<int>(n / kBitsPerRegisterText));
        text += '.';
        AppendDecimal(text, static_cast<int>(n % kBitsPerRegisterText));
        return;
    }
    CProtocolAsynch::AppendPointIdPart(text, key, part, displayFormat);
}

// Turns register, dot, bit back into one point number: "100.5" gives 1605. The key is changed only
// after the whole text has been accepted, so a refused text leaves it as it was.
BOOL CProtocolAsynchModbusRtu::ParsePointIdPart(PointKey& key, int part, const CString& text) {
    if (part != PointKey::PointNumber || key.Get(PointKey::PointType) != PT_DI ||
        key.Get(PointKey::GroupCode) != kReadHoldingRegisters)
        return CProtocolAsynch::ParsePointIdPart(key, part, text);
    const std::string& s = text.str();
    const size_t dot = s.find('.');
    // Exactly one dot is accepted, with something on both sides of it: "100", ".5", "100." and
    // "1.2.3" are all refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= s.size() || s.find('.', dot + 1) != std::string::npos)
        return FALSE;
    // Digits only, so signs and spaces are refused. Nine digits at most keep the value below
    // 1000000000, which fits a 32-bit long, so std::stol cannot throw for range.
    auto number = [](const std::string& digits, long& out) {
        if (digits.empty() || digits.size() > 9) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        out = std::stol(digits);
        return true;
    };
    long reg = 0;
    long bit = 0;
    if (!number(s.substr(0, dot), reg) || !number(s.substr(dot + 1), bit)) return FALSE;
    // The register limit bounds the result as well: 65535 x 16 + 15 is 1048575, far inside an int.
    if (reg > 0xFFFF) return FALSE;
    key.Set(PointKey::PointNumber, static_cast<int>(reg * kBitsPerRegisterText + (bit & 15)));
    return TRUE;
}

CaptionMap CProtocolAsynchModbusRtu::GetGroupNames() { return m_groupNames; }

CString CProtocolAsynchModbusRtu::GroupName(int groupCode) { return CaptionOf(m_groupNames, groupCode); }

LONG CProtocolAsynchModbusRtu::GroupFromName(const CString& name) { return CodeOfCaption(m_groupNames, name); }

CString CProtocolAsynchModbusRtu::PointTypeCaption(const CString& shortName, int pointType) {
    switch (pointType) {
    case PT_MCD:
    case PT_DI:
    case PT_AI:
    case PT_PI: return CProtocolAsynch::PointTypeCaption(shortName, pointType);
    default: return CString();
    }
}

PropertyPageList CProtocolAsynchModbusRtu::GetPropertyPages() {
    PropertyPageList pages = CProtocolAsynch::GetPropertyPages();
    pages.push_back(SettingsPageId::Modbus);
    return pages;
}

// The inherited encoding runs first, so mask and format have been applied before the coil
// parameter is tested. Any code other than 0 then becomes kCoilOn, because a single coil write
// knows just two values on the line.
DWORD CProtocolAsynchModbusRtu::EncodeComponentValue(int direction, int component, LONGLONG value, DWORD mask,
                                                     int format) {
    const DWORD code = CProtocolAsynch::EncodeComponentValue(direction, component, value, mask, format);
    if (component != kParamCoil) return code;
    return code != 0 ? kCoilOn : 0;
}

CString CProtocolAsynchModbusRtu::CheckCodeName() { return "CRC"; }

// The inherited adjustment comes first so that the exception status parameter ends up as a single
// octet with no shift, whatever was set before. AdjustsComponent must report the same cases, so a
// condition added to one belongs in the other too.
void CProtocolAsynchModbusRtu::AdjustComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                               int componentNumber, CKTComponent& component) {
    CProtocolAsynch::AdjustComponent(direction, elementNumber, element, componentNumber, component);
    if (ExceptionStatusParameter(direction, componentNumber)) {
        component.m_wordsPer = 1;
        component.m_mask = 0xFF;
        component.m_shift = {0, 0};
    }
}

bool CProtocolAsynchModbusRtu::AdjustsComponent(int direction, int elementNumber, const CKTExchangeElement& element,
                                                int componentNumber) {
    return ExceptionStatusParameter(direction, componentNumber) ||
           CProtocolAsynch::AdjustsComponent(direction, elementNumber, element, componentNumber);
}

// Parameters are named in masks by one bit each, bit n for parameter n, the same form that
// constant elements carry in their additional value.
DWORD CProtocolAsynchModbusRtu::StationParameters() { return 1u << kParamSlave; }

// The simulator keeps a reference to this protocol, not a copy, so the protocol must outlive it.
std::unique_ptr<CKTRTUSim> CProtocolAsynchModbusRtu::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSimModbus>(*this, args);
}

// An exchange whose own function code has the exception bit set compares that bit alone, so an
// exchange written with 0x83 also takes a frame with 0x90. ExceptionForm narrows its matching
// layouts to the full octet again, since those stand for one function.
void CProtocolAsynchModbusRtu::ComputeMatchMask(int direction, int elementNumber, CKTExchangeElement& element,
                                                ComponentList& components, const ValueList& values,
                                                const ValueList& specialValues) {
    CProtocolAsynch::ComputeMatchMask(direction, elementNumber, element, components, values, specialValues);
    const LONG function = direction == 1 ? m_responseFunction : m_requestFunction;
    if ((static_cast<DWORD>(function) & kExceptionBit) && elementNumber == FunctionElementNumber())
        element.SetMatchMask(kExceptionBit);
}

namespace {

// The exception form of an exchange's response: its elements up to the
// function code, the function code with the exception bit, then the
// exception code. Null when the exchange has no response part or its
// response is itself an exception.
std::unique_ptr<CKTExchange> ExceptionLayout(CProtocol& p, const CKTExchange& exchange, int from) {
    const int function = p.FunctionElementNumber();
    if (function < 0) return nullptr;
    const ElementRange reply = exchange.DirectionRange(from, 1, true);
    const int first = reply.first;
    // The function code's index counts from the start of the part, so the part needs at least one
    // element more than that index; with the function at index 1, a reply of one element is
    // refused.
    if (reply.size() <= function) return nullptr;
    const std::vector<CKTExchangeElement>& elements = exchange.GetElements();
    const CKTExchangeElement& code = elements[static_cast<size_t>(first + function)];
    if (code.GetValueWord() & CProtocolAsynchModbusRtu::kExceptionBit) return nullptr;

    std::unique_ptr<CKTExchange> layout = p.CloneExchange(exchange);
    std::vector<CKTExchangeElement>& out = layout->GetElements();
    // Copied from the source exchange rather than from the clone's own list, since assigning a
    // vector from its own elements is not allowed. The range includes the function code, which is
    // then altered in place.
    out.assign(elements.begin() + first, elements.begin() + first + function + 1);
    CKTExchangeElement& f = out.back();
    // Bit 7 is cleared and then set again, so function 0x03 becomes 0x83. The additional value of
    // 0 ties the element to no parameter, and the count is one word whatever the original element
    // had.
    f.SetValue(CQorTypeData(static_cast<LONG>((code.GetValueWord() & 0x7F) | CProtocolAsynchModbusRtu::kExceptionBit),
                            32, TD_SIGNED));
    f.SetAddl(CQorTypeData(static_cast<LONG>(0), 32, TD_SIGNED));
    f.SetCount(1);
    CKTExchangeElement exception;
    exception.SetFlags(1);
    exception.SetType(ET_CONSTANT);
    exception.SetDisplayFormat(DSP_DECIMAL);
    // The bit of kParamException makes the octet after the function code land in that parameter,
    // where FormatConstant and ExceptionCodeFits look for it.
    exception.SetAddl(CQorTypeData(static_cast<LONG>(1u << CProtocolAsynchModbusRtu::kParamException), 32, TD_SIGNED));
    out.push_back(exception);
    // The clone's elements no longer fit what was prepared for the original. ExceptionForm
    // prepares the layout and then clears this mark.
    layout->SetChanged(TRUE);
    return layout;
}

// Keys of the class's own layouts: an exception response by its code
// (kExceptionKey + the code; kAnyException for a code the standard does not
// name), diagnostics by its function code, function 43 by its MEI type
// (kMeiKey + 14 for device identification, kMeiKey for any other).
constexpr int kExceptionKey = 0x100;
// Code 0xFF would give the same key, but ExceptionName has no name for it, so it belongs to this
// layout anyway.
constexpr int kAnyException = 0x1FF;
// The three key ranges must stay apart and in this order: function codes lie below 0x100,
// exceptions from 0x100 to 0x1FF and function 43 from 0x200 up. OwnLayout and DecodeFrame tell
// them apart by comparison alone.
constexpr int kMeiKey = 0x200;
// Octets of a PDU after its function code, at most.
constexpr int kMaxPduOctets = 252;

// A field of function 43, decoded by DecodeElement: its MeiField is the
// element's value, its points (octets or objects) the element's count.
CKTExchangeElement MeiElement(int direction, CProtocolAsynchModbusRtu::MeiField field, int points) {
    // The value set below is a field number for DecodeElement to read back, not an octet expected
    // on the line.
    CKTExchangeElement element;
    element.SetFlags(direction);
    element.SetType(ET_DATA);
    element.SetDisplayFormat(DSP_DECIMAL);
    element.SetAddl(CQorTypeData(static_cast<LONG>(0), 32, TD_SIGNED));
    element.SetCount(points);
    element.SetValue(CQorTypeData(static_cast<LONG>(field), 32, TD_SIGNED));
    return element;
}

// A negative parameter gives a plain constant tied to no parameter, as for a function code.
// Otherwise the element fills that parameter from the given number of words, two for a 16-bit
// value.
CKTExchangeElement OwnConstant(int direction, int parameter, int words, LONG value = 0) {
    CKTExchangeElement element;
    element.SetFlags(direction);
    element.SetType(ET_CONSTANT);
    element.SetDisplayFormat(DSP_DECIMAL);
    element.SetAddl(CQorTypeData(parameter < 0 ? 0 : static_cast<LONG>(1u << parameter), 32, TD_SIGNED));
    element.SetCount(words);
    element.SetValue(CQorTypeData(value, 32, TD_SIGNED));
    return element;
}

}  // namespace

// Builds a layout for frames that the document's exchanges do not describe, on first use, and
// keeps it under its key. The map owns the layout and the caller gets a plain pointer, which
// OwnLayoutKey later recognises by address. A failed build leaves the slot null, so the next call
// tries again, perhaps with a list that now has a usable exchange.
CKTExchange* CProtocolAsynchModbusRtu::OwnLayout(int key, const ExchangeList& exchanges, ComponentList& components) {
    std::unique_ptr<CKTExchange>& slot = m_ownLayouts.kept[key];
    if (slot) return slot.get();
    const int function = FunctionElementNumber();
    if (function < 0) return nullptr;
    // The frame heads of both directions come from an exchange that has a
    // request and a response with a function code.
    const CKTExchange* source = nullptr;
    // The first exchange with a function code in both its request and its response will do, since
    // just the elements before the function code are taken from it.
    for (const CKTExchange* e : exchanges)
        if (e && e->DirectionRange(0, 0).size() > function && e->DirectionRange(0, 1).size() > function) {
            source = e;
            break;
        }
    if (!source) return nullptr;
    const std::vector<CKTExchangeElement>& elements = source->GetElements();
    std::unique_ptr<CKTExchange> layout = CloneExchange(*source);
    std::vector<CKTExchangeElement>& out = layout->GetElements();
    // The clone keeps the exchange's other properties but none of its elements. The source's own
    // list, to which elements refers, is not touched.
    out.clear();
    // All parameters start unset, so the source exchange's own unit, start and quantity do not
    // carry over into the layout.
    ValueList values(static_cast<size_t>(source->GetValueCount()), NOT_SET);
    for (int direction : {0, 1}) {
        const bool exception = key >= kExceptionKey && key <= kAnyException;
        if (exception && direction == 0) continue;  // a response only
        const ElementRange part = source->DirectionRange(0, direction);
        // The function element itself is left out here, unlike in ExceptionLayout, because each
        // branch below adds its own.
        out.insert(out.end(), elements.begin() + part.first, elements.begin() + part.first + function);
        if (exception) {
            out.push_back(OwnConstant(direction, -1, 1, static_cast<LONG>(kExceptionBit)));
            out.push_back(OwnConstant(direction, kParamException, 1));
            // A named code becomes part of the layout: key 0x102 stores 2. The shared layout
            // leaves the parameter unset, as it serves many codes.
            if (key != kAnyException) values[kParamException] = key - kExceptionKey;
        } else if (key >= kMeiKey) {
            // The elements follow the order of the octets on the line, as they are read one after
            // another. Both directions begin with the MEI type and, for device identification, the
            // read code. After that a request has one object id, while a response has three single
            // octets and the object list.
            out.push_back(OwnConstant(direction, -1, 1, kEncapsulatedInterface));
            out.push_back(MeiElement(direction, kMeiType, 1));
            if (key == kMeiKey + kMeiReadDeviceId) {
                out.push_back(MeiElement(direction, kMeiReadCode, 1));
                if (direction == 0) {
                    out.push_back(MeiElement(direction, kMeiObjectId, 1));
                } else {
                    for (MeiField field : {kMeiConformity, kMeiMoreFollows, kMeiNextObjectId})
                        out.push_back(MeiElement(direction, field, 1));
                    out.push_back(MeiElement(direction, kMeiObjects, 1));  // their number, then the objects
                }
            } else {
                // The count is an upper bound, not a required length: the content of other MEI
                // types is kept as octets up to the end of the frame.
                out.push_back(MeiElement(direction, kMeiData, kMaxPduOctets));  // one octet a point
            }
        } else {
            // For diagnostics the key is the function code itself, so it can serve as the
            // constant.
            out.push_back(OwnConstant(direction, -1, 1, key));
            out.push_back(OwnConstant(direction, kParamStatus, 2));  // the sub-function
            out.push_back(OwnConstant(direction, kParamValue, 2));   // its data
        }
    }
    layout->SetValues(values);
    // For the keys kAnyException and above, ExceptionName finds nothing and the two lines after
    // this one supply the name.
    CString name = key == kDiagnostics ? CString("Diagnostics") : ExceptionName(key - kExceptionKey);
    if (key == kAnyException) name = "Exception Response";
    if (key >= kMeiKey) name = "Encapsulated Interface Transport";
    layout->SetName(name);
    layout->SetTransmit(FALSE);
    PrepareExchange(*layout, components);
    layout->SetChanged(FALSE);
    // Stored last, after preparation, so a layout found in the map is always complete.
    slot = std::move(layout);
    return slot.get();
}

// Compares addresses, since a layout is told from an exchange of the document by being held in
// this map. The -1 for others lies below every key, so DecodeFrame can compare the result with
// kMeiKey directly.
int CProtocolAsynchModbusRtu::OwnLayoutKey(const CKTExchange* exchange) const {
    if (!exchange) return -1;
    for (const auto& [key, layout] : m_ownLayouts.kept)
        if (layout.get() == exchange) return key;
    return -1;
}

// The kept exception forms were prepared under the settings that the inherited call has just
// replaced. Dropping them makes ExceptionForm build new ones; pointers to the old ones must not be
// used afterwards.
void CProtocolAsynchModbusRtu::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                         const CKTDict& pointInfo, const CKTDict& settings,
                                         const ValueList& specialDefaults) {
    CProtocolAsynch::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    m_exceptionForms.kept.clear();
}

namespace {

// The same as far as preparing an exchange's constants reads them.
bool SamePrepared(const ComponentList& a, const ComponentList& b) {
    // Lists of different length compare as different. Names are not compared, so renaming a
    // component does not cost a new form.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CKTComponent& x, const CKTComponent& y) {
        return x.m_wordsPer == y.m_wordsPer && x.m_mask == y.m_mask && x.m_shift == y.m_shift && x.m_base == y.m_base &&
               x.m_format == y.m_format && x.m_attr == y.m_attr;
    });
}

}  // namespace

// Gives the exception form of an exchange's response from a store of earlier ones. A form is
// reused when the reply's head, the exchange's values, the components and the open parameters all
// agree, since these decide how it is prepared; an input added to preparation must be added to
// this comparison. Null means that the response is too short or is itself an exception.
CKTExchange* CProtocolAsynchModbusRtu::ExceptionForm(const CKTExchange& exchange, int from, ComponentList& components,
                                                     bool matching) {
    const int function = FunctionElementNumber();
    if (function < 0) return nullptr;
    const ElementRange reply = exchange.DirectionRange(from, 1, true);
    if (reply.size() <= function) return nullptr;
    const std::vector<CKTExchangeElement>& elements = exchange.GetElements();
    const auto head = elements.begin() + reply.first;
    const auto headEnd = head + function + 1;
    if (headEnd[-1].GetValueWord() & kExceptionBit) return nullptr;  // the response is an exception itself
    std::vector<KeptExceptionForm>& forms = m_exceptionForms.kept;
    auto form = std::find_if(forms.begin(), forms.end(), [&](const KeptExceptionForm& f) {
        return f.openParameters == m_openParameters && f.values == exchange.GetValues() &&
               std::equal(f.head.begin(), f.head.end(), head, headEnd) && SamePrepared(f.components, components);
    });
    if (form == forms.end()) {
        // Exchanges differ little in their heads: a few forms serve a list.
        constexpr size_t kMaxForms = 64;
        // The oldest form goes first, together with its layouts. A pointer returned by an earlier
        // call may thus end here, so callers use it before they ask for another.
        if (forms.size() >= kMaxForms) forms.erase(forms.begin());
        KeptExceptionForm made;
        made.head.assign(head, headEnd);
        made.values = exchange.GetValues();
        made.components = components;
        made.openParameters = m_openParameters;
        forms.push_back(std::move(made));
        form = forms.end() - 1;
    }
    // Each form has two layouts, built when first needed: one for matching, which demands the
    // exact function octet, and one for decoding, which keeps the prepared mask. The full mask is
    // set after preparation, so that preparation cannot overwrite it.
    std::unique_ptr<CKTExchange>& layout = form->layout[matching ? 1 : 0];
    if (!layout) {
        layout = ExceptionLayout(*this, exchange, from);
        if (!layout) return nullptr;
        PrepareExchange(*layout, components);
        layout->SetChanged(FALSE);
        // Only the exception of the exchange's own function answers it.
        if (matching) layout->GetElements()[static_cast<size_t>(function)].SetMatchMask(0xFF);
    }
    return layout.get();
}

// The document's exchanges come first: the protocol's own layouts are tried only when the
// inherited check knows no match. The octets after the frame's start then choose a key, OwnLayout
// supplies the layout for it, and the inherited matching confirms it. The exchange and element
// index are changed only on a complete match.
FrameStatus CProtocolAsynchModbusRtu::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                                 ComponentList& components, int& direction, CKTExchange*& exchange,
                                                 int& elementIndex, int& length) {
    const FrameStatus status =
        CProtocolAsynch::CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
    if (status != FS_UNKNOWN || !exchanges) return status;
    int start = 0;
    if (FindFrameStart(records, direction, start) != FrameStart::Found) return status;
    // The function octet and the one after it, within the frame: a frame
    // that ends before the octet after its function is no frame of these
    // layouts.
    int index = FunctionWordIndex(start);
    const int end = HeaderFrameEnd(records, start);
    bool ended = false;
    // Reads on until a valid word, which in ASCII skips the record of each high digit. On failure,
    // ended tells a frame that is over from one whose next octet has not arrived; the first is no
    // match, the second asks for more data.
    auto nextOctet = [&](DWORD& octet) {
        ReceivedWord w;
        do {
            ended = index >= end;
            if (ended || !ReadWordAt(records, index, w)) return false;
        } while (!w.valid);
        octet = w.word & 0xFF;
        return true;
    };
    DWORD function = 0;
    DWORD code = 0;
    if (!nextOctet(function)) return status;
    int key = 0;
    if (direction == 1 && (function & kExceptionBit)) {
        if (!nextOctet(code)) {
            if (ended) return status;
            // Asks for just one word more than is stored, since a single octet is enough to choose
            // the layout.
            length = StoredWordCount(records) + 1;
            return FS_MORE_DATA;
        }
        // Code 2 gives key 0x102, while code 7, which has no name, gives the shared 0x1FF.
        key = ExceptionName(static_cast<int>(code)).IsEmpty() ? kAnyException : kExceptionKey + static_cast<int>(code);
    } else if (function == kDiagnostics) {
        key = kDiagnostics;
    } else if (function == kEncapsulatedInterface) {
        DWORD type = 0;
        if (!nextOctet(type)) {
            if (ended) return status;
            length = StoredWordCount(records) + 1;
            return FS_MORE_DATA;
        }
        // Type 14, device identification, gives 0x20E; any other type gives 0x200, whose content
        // is kept as plain octets.
        key = kMeiKey + (type == kMeiReadDeviceId ? kMeiReadDeviceId : 0);
    } else {
        return status;
    }
    CKTExchange* layout = OwnLayout(key, *exchanges, components);
    if (!layout) return status;
    int at = 0;
    int score = 0;
    // The inherited matching is called by name, because the override would try broadcast and
    // exception forms on a layout that is already the right one.
    const FrameStatus matched =
        CProtocolAsynch::MatchExchangeElements(records, start, *layout, at, score, components, direction);
    if (matched == FS_MORE_DATA) {
        length = StoredWordCount(records) + 1;
        return FS_MORE_DATA;
    }
    if (matched != FS_COMPLETE) return status;
    exchange = layout;
    elementIndex = at;
    return FS_COMPLETE;
}

// Matches in up to three steps: the exchange as it is, then for a request to unit 0 a copy
// addressed to unit 0, then for an exception response the exchange's exception form. The later
// steps run only for frames that the first step did not take.
FrameStatus CProtocolAsynchModbusRtu::MatchExchangeElements(const CQorBitArray& records, int wordIndex,
                                                            CKTExchange& exchange, int& elementIndex, int& score,
                                                            ComponentList& components, int direction) {
    // The inherited call moves elementIndex, and the later steps must start where this one did.
    const int from = elementIndex;
    const FrameStatus status = CProtocolAsynch::MatchExchangeElements(records, wordIndex, exchange, elementIndex, score,
                                                                      components, direction);
    // An exchange that already names unit 0 is left out, since its copy would be no different and
    // fail again.
    if (status == FS_UNKNOWN && IsBroadcastRequest(records, wordIndex, direction) &&
        exchange.GetValueAt(kParamSlave) != 0) {
        // A broadcast names no unit: it is the request it is for every
        // unit's exchange.
        std::unique_ptr<CKTExchange> broadcast = CloneExchange(exchange);
        broadcast->SetValueAt(kParamSlave, 0);
        // The copy needs preparing after its unit has changed, because its constants and masks
        // were made for the old unit.
        PrepareExchange(*broadcast, components);
        broadcast->SetChanged(FALSE);
        int broadcastIndex = from;
        const FrameStatus matched =
            CProtocolAsynch::MatchExchangeElements(records, wordIndex, *broadcast, broadcastIndex, score, components,
                                                   direction);
        // On a failed second try, elementIndex stays as the first try left it.
        if (matched != FS_UNKNOWN) elementIndex = broadcastIndex;
        return matched;
    }
    // An exchange that describes an exception itself can match by its head alone, so its exception
    // code is checked before the match stands.
    if (status == FS_COMPLETE && IsExceptionResponse(records, wordIndex, direction) &&
        !ExceptionCodeFits(records, wordIndex, exchange, from))
        return FS_UNKNOWN;
    if (status != FS_UNKNOWN || !IsExceptionResponse(records, wordIndex, direction)) return status;
    // An exception to a function that only the protocol's own layouts read
    // is named after its code (CheckFrame).
    if (IsOwnLayout(&exchange)) return status;
    CKTExchange* layout = ExceptionForm(exchange, from, components, true);
    if (!layout) return status;
    int layoutIndex = 0;
    const FrameStatus exceptionStatus =
        CProtocolAsynch::MatchExchangeElements(records, wordIndex, *layout, layoutIndex, score, components, direction);
    if (exceptionStatus == FS_COMPLETE) {
        // The index found counts within the exception form. The caller works with the exchange, so
        // it gets the start of the exchange's own response part instead.
        elementIndex = exchange.DirectionRange(from, 1).first;
        // The exchange of the exception's own function names it, before an
        // exchange that takes the exceptions of any function.
        ++score;
    }
    return exceptionStatus;
}

// Returns true whenever there is nothing to hold against the frame: the exchange sets no code, its
// reply ends at the function code, or its reply is not an exception.
bool CProtocolAsynchModbusRtu::ExceptionCodeFits(const CQorBitArray& records, int start, const CKTExchange& exchange,
                                                 int from) {
    // Matching compares no more than the frame's known head (address and
    // function), so the code is held against the exchange's own here.
    const LONG code = exchange.GetValueAt(kParamException);
    const ElementRange reply = exchange.DirectionRange(from, 1, true);
    const int function = FunctionElementNumber();
    if (code == NOT_SET || function < 0 || reply.size() <= function + 1) return true;
    const CKTExchangeElement& element = exchange.GetElements()[static_cast<size_t>(reply.first + function)];
    if (!(element.GetValueWord() & kExceptionBit)) return true;
    // Starts one word after the function code. In ASCII that is a high digit, which is not valid,
    // so the loop goes on to the low digit, where the octet is complete.
    int index = FunctionWordIndex(start) + 1;
    ReceivedWord scratch;
    const ReceivedWord* word = nullptr;
    do {
        word = ReadMatchWord(records, index, scratch);
    } while (word && !word->valid);
    // A code octet that has not arrived counts as fitting, so a frame is not refused before there
    // is something to compare.
    return !word || static_cast<LONG>(word->word & 0xFF) == code;
}

// Only a response can be an exception, and a function octet that is missing or not valid counts as
// none. MatchExchangeElements and LeadingConstantsDecide both use this test, so they agree on
// which frames get the special treatment.
bool CProtocolAsynchModbusRtu::IsExceptionResponse(const CQorBitArray& records, int start, int direction) {
    if (direction != 1) return false;
    int index = FunctionWordIndex(start);
    ReceivedWord scratch;
    const ReceivedWord* function = ReadMatchWord(records, index, scratch);
    return function && function->valid && (function->word & kExceptionBit);
}

bool CProtocolAsynchModbusRtu::IsBroadcastRequest(const CQorBitArray& records, int start, int direction) {
    if (direction != 0) return false;
    // The unit is the octet before the function code. That is one record back where each record is
    // an octet, and two back in ASCII, where the function's index points at its low digit and the
    // unit's low digit lies two characters earlier.
    int index = FunctionWordIndex(start) - (m_plainWordRecords ? 1 : 2);
    ReceivedWord scratch;
    const ReceivedWord* unit = ReadMatchWord(records, index, scratch);
    return unit && unit->valid && unit->word == 0;
}

// An exception differs from the exchange in its function code and a broadcast in its unit, both of
// them leading constants. If these decided alone, the exchange would be ruled out before
// MatchExchangeElements could try its other forms.
bool CProtocolAsynchModbusRtu::LeadingConstantsDecide(const CQorBitArray& records, int start, int direction) {
    return CProtocolAsynch::LeadingConstantsDecide(records, start, direction) &&
           !IsExceptionResponse(records, start, direction) && !IsBroadcastRequest(records, start, direction);
}

// Returns an error flag for a quantity below 1 or above the limit, or 0 when nothing is wrong. For
// function 3, a quantity of 125 passes while 0 and 126 do not. A quantity that was not decoded
// passes, and function 23 has a second one with a lower limit of its own.
DWORD CProtocolAsynchModbusRtu::CheckQuantities(int function, const ValueList& values) {
    auto outside = [](LONG quantity, int limit) { return quantity != NOT_SET && (quantity < 1 || quantity > limit); };
    const int limit = QuantityLimit(function);
    if (limit == 0) return 0;
    if (outside(ValueAt(values, kParamQuantity), limit)) return kModbusContentError;
    if (function == kReadWriteMultipleRegisters &&
        outside(ValueAt(values, kParamWriteQuantity), kMaxReadWriteWriteQuantity))
        return kModbusContentError;
    return 0;
}

// Takes one of three ways: function 43 layouts with their own completeness test, exception
// responses through the exception form of the exchange, and everything else through the inherited
// decoding with a quantity check on requests. Frames that fail a content check keep their decoded
// message and end as FS_ERROR.
FrameStatus CProtocolAsynchModbusRtu::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                                  int& elementIndex, ComponentList& components, int direction,
                                                  CKTMessage& message, DWORD& errorFlags, int& length) {
    const int key = OwnLayoutKey(exchange);
    if (key >= kMeiKey) {
        // DecodeElement gathers its progress here octet by octet, so it must start afresh for each
        // frame and before the inherited decoding runs.
        m_mei = MeiDecode();
        FrameStatus result = CProtocolAsynch::DecodeFrame(records, complete, exchange, elementIndex, components,
                                                          direction, message, errorFlags, length);
        if (result == FS_UNKNOWN) return result;
        // Every field the frame must hold, and every object its list names
        // read whole within the frame.
        DWORD needed = 1u << kMeiType;
        if (key == kMeiKey + kMeiReadDeviceId)
            needed |= direction == 0 ? (1u << kMeiReadCode) | (1u << kMeiObjectId) : (1u << kMeiObjectCount);
        // The bits of fields say which fields were decoded. A list that announces three objects
        // but holds two leaves done at 2 and objects at 3, which makes the frame an error.
        if ((m_mei.fields & needed) != needed || m_mei.done < m_mei.objects) {
            errorFlags |= kModbusContentError;
            result = FS_ERROR;
        }
        return result;
    }
    if (direction == 1 && exchange) {
        int start = 0;
        ReceivedWord w;
        int index = 0;
        // The index is set before ReadWordAt takes it by reference, which the comma operator
        // guarantees.
        if (FindFrameStart(records, direction, start) == FrameStart::Found &&
            (index = FunctionWordIndex(start), ReadWordAt(records, index, w)) && w.valid && (w.word & kExceptionBit)) {
            // The form for decoding, without the narrowed mask. When it is null, for instance
            // because the exchange describes an exception itself, the ordinary decoding below
            // handles the frame.
            if (CKTExchange* layout = ExceptionForm(*exchange, elementIndex, components, false)) {
                int at = 0;
                const FrameStatus result = CProtocolAsynch::DecodeFrame(records, complete, layout, at, components,
                                                                        direction, message, errorFlags, length);
                // The position reached counts within the form, so the exchange's index is moved to
                // the end of its whole response part: the exception has answered all of it.
                if (result != FS_UNKNOWN) elementIndex = exchange->DirectionRange(elementIndex, direction, true).end;
                return result;
            }
        }
    }
    FrameStatus result = CProtocolAsynch::DecodeFrame(records, complete, exchange, elementIndex, components, direction,
                                                      message, errorFlags, length);
    if (result == FS_UNKNOWN || direction != 0) return result;
    // The check reads the quantities from the message, so it can only follow the decoding.
    // Responses returned above, as they carry no quantity that asks for data.
    if (const DWORD flags = CheckQuantities(static_cast<int>(message.GetCode()), message.GetParamValues())) {
        errorFlags |= flags;
        result = FS_ERROR;
    }
    return result;
}

// The length settings describe a read response. A request that carries its byte count further on
// is measured by the inherited method with the settings moved for the time of the call.
FrameStatus CProtocolAsynchModbusRtu::GetFrameLength(const CQorBitArray& records, BOOL& complete, int start,
                                                     CKTExchange* exchange, ComponentList& components,
                                                     const ValueList& values, int direction, CKTMessage& message,
                                                     int& length) {
    if (m_lenLoc == -1 || direction != 0)
        return CProtocolAsynch::GetFrameLength(records, complete, start, exchange, components, values, direction,
                                               message, length);
    int index = FunctionWordIndex(start);
    ReceivedWord w;
    do {
        // The function code decides where the byte count is, so nothing can be said about the
        // length until it is stored.
        if (!ReadWordAt(records, index, w)) {
            length = index + 1;
            return FS_UNKNOWN;
        }
    } while (!w.valid);
    const int shift = ByteCountShift(static_cast<int>(w.word & m_funcMask));
    // Place and bias move by the same number, because the octets before the byte count also
    // lengthen the frame. A read response in RTU is its byte count plus 5 octets long, a function
    // 16 request its byte count plus 9. Both objects must live until the return, as the inherited
    // method reads the shifted members.
    ScopedShift loc(m_lenLoc, shift);
    ScopedShift bias(m_lenBias, shift);
    return CProtocolAsynch::GetFrameLength(records, complete, start, exchange, components, values, direction, message,
                                           length);
}

// Writes the byte count that GetFrameLength reads. Taking the shift off the length has the same
// effect as adding it to the bias there: a function 16 request for two registers has 13 octets
// with its check, and 13 - 4 = 9 is the length of a read response with the same 4 data octets.
int CProtocolAsynchModbusRtu::WriteLengthField(WordList& words, int length, int functionCode, int prefixWords,
                                               CKTExchange& exchange, const ValueList& values,
                                               ComponentList& components, const ValueList& specialValues,
                                               int direction) {
    if (m_lenBias == -1) return 0;
    // The words encoded are octets whatever the characters that carry them.
    ScopedShift factor(m_lenFactor, 1 - m_lenFactor);
    const int shift = direction == 0 ? ByteCountShift(functionCode) : 0;
    ScopedShift loc(m_lenLoc, shift);
    return CProtocolAsynch::WriteLengthField(words, length - shift, functionCode, prefixWords, exchange, values,
                                             components, specialValues, direction);
}

// The start address comes from the decoded values, then from the exchange, and only then from the
// inherited rule.
int CProtocolAsynchModbusRtu::GetFirstPointNumber(int firstPoint, int functionCode, const CKTExchange& exchange,
                                                  const CKTExchangeElement& element, int elementNumber, int repetition,
                                                  const ValueList& values) {
    // Function 23 writes from its own start address.
    const int param =
        functionCode == kReadWriteMultipleRegisters && element.GetFlags() == 0 ? kParamWriteStart : kParamStart;
    LONG start = ValueAt(values, param);
    if (start == NOT_SET) start = exchange.GetValueAt(param);
    if (start == NOT_SET)
        return CProtocolAsynch::GetFirstPointNumber(firstPoint, functionCode, exchange, element, elementNumber,
                                                    repetition, values);
    // Bits of holding registers are numbered across registers, so the start is scaled: with 16 for
    // m_perAi, register 100 begins at point 1600. Coils, inputs and analog registers use the
    // address as it is.
    if (functionCode == kReadHoldingRegisters && element.GetType() == ET_DIGITAL) return start * m_perAi;
    return start;
}

// Says how many values of the element the frame holds: octets for coils and inputs, so that 10
// coils make 2, and registers for analog data. Elements of other types, exceptions and functions
// without a quantity hold none.
int CProtocolAsynchModbusRtu::GetPointCount(int functionCode, const CKTExchange& exchange,
                                            const CKTExchangeElement& element, int, int, const ValueList& values,
                                            const ComponentList&, const ValueList& specialValues) {
    const int type = element.GetType();
    if (type != ET_ANALOG && type != ET_DIGITAL) return 0;
    if (static_cast<DWORD>(functionCode) & kExceptionBit) return 0;
    const int limit = QuantityLimit(functionCode);
    if (limit == 0) return 0;
    if (element.GetFlags() == 1) {
        // A response carries what its request asked for, and never more
        // than the function allows.
        LONG asked = FirstSet({ValueAt(specialValues, kParamQuantity), ValueAt(values, kParamQuantity)});
        if (asked == NOT_SET && !values.empty() && values.back() != NOT_SET && values.back() >= 0) {
            // A response read whose request was not seen: its own byte count
            // (the last parameter, decoded before the points) says how much.
            const LONG bytes = values.back();
            switch (functionCode) {
            case kReadCoils:
            case kReadDiscreteInputs: return bytes;
            case kReadHoldingRegisters:
                // Turns octets into bits and divides by the bits of one digital value: 10 octets
                // with m_perDi at 8 give 10 values, with 16 they give 5. The maximum with 1
                // prevents a division by zero.
                if (type == ET_DIGITAL) return bytes * 8 / std::max<LONG>(m_perDi, 1);
                return bytes / 2;
            case kReadInputRegisters:
            case kReadWriteMultipleRegisters: return bytes / 2;
            default: return 0;
            }
        }
        if (asked == NOT_SET) asked = exchange.GetValueAt(kParamQuantity);
        if (asked == NOT_SET || asked < 1) return 0;
        // A quantity beyond the limit is cut rather than refused: 500 registers count as 125. The
        // error itself is reported by CheckQuantities when the request is decoded.
        const int quantity = std::min<LONG>(asked, limit);
        switch (functionCode) {
        case kReadCoils:
        case kReadDiscreteInputs: return (quantity + 7) / 8;
        case kReadHoldingRegisters:
            // Each register holds m_perAi bits, shared out into values of m_perDi bits: 5
            // registers of 16 bits in values of 8 make 10.
            if (type == ET_DIGITAL) return quantity * std::max<LONG>(m_perAi, 1) / std::max<LONG>(m_perDi, 1);
            return quantity;
        case kReadInputRegisters:
        case kReadWriteMultipleRegisters: return quantity;
        default: return 0;
        }
    }
    // From here on the element belongs to a request, where only the write functions carry points;
    // the reads fall to the default of the switch. Function 23 has its write quantity in a
    // separate parameter.
    const int param = functionCode == kReadWriteMultipleRegisters ? kParamWriteQuantity : kParamQuantity;
    const LONG asked =
        FirstSet({ValueAt(values, param), exchange.GetValueAt(param), ValueAt(m_specialDefaults, param)});
    if (asked == NOT_SET || asked < 1) return 0;
    switch (functionCode) {
    case kWriteMultipleCoils: return (std::min<LONG>(asked, limit) + 7) / 8;
    case kWriteMultipleRegisters: return std::min<LONG>(asked, limit);
    // The general limit is no use here, since for function 23 it is that of the registers read.
    case kReadWriteMultipleRegisters: return std::min<LONG>(asked, kMaxReadWriteWriteQuantity);
    default: return 0;
    }
}

// The group is set after the inherited decoding so that its values do not remain. Points are
// grouped by the function that carried them, and Modbus has no group number beside it.
UINT CProtocolAsynchModbusRtu::DecodeAnalogPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodeAnalogPoints(a);
    a.key.part[PointKey::GroupCode] = a.functionCode;
    a.key.part[PointKey::GroupNumber] = NOT_SET;
    return status;
}

UINT CProtocolAsynchModbusRtu::DecodeDigitalPoints(ElementDecodeArgs& a) {
    const UINT status = CProtocolAsynch::DecodeDigitalPoints(a);
    a.key.part[PointKey::GroupCode] = a.functionCode;
    a.key.part[PointKey::GroupNumber] = NOT_SET;
    // Coils and inputs go in whole octets: the last one keeps only the bits
    // of the quantity, in a read's reply and in a write of coils alike.
    const bool bitReply = a.functionCode == kReadCoils || a.functionCode == kReadDiscreteInputs;
    // Coils appear as data in the response of a read but in the request of a write, so the
    // direction to trim depends on the function.
    const int bitDirection = a.functionCode == kWriteMultipleCoils ? 0 : 1;
    if ((bitReply || a.functionCode == kWriteMultipleCoils) && a.element && a.element->GetFlags() == bitDirection &&
        a.values) {
        const LONG start = ValueAt(*a.values, kParamStart);
        const LONG quantity = ValueAt(*a.values, kParamQuantity);
        const LONG number = a.key.part[PointKey::PointNumber];
        const int width = a.value.GetBitWidth();
        // The width is kept below 64 so that the shift in the mask below stays defined.
        if (start != NOT_SET && quantity != NOT_SET && number != NOT_SET && width > 0 && width < 64) {
            // Counts the bits still asked for from this value's first point on, in 64 bits so that
            // the sum cannot overflow. With start 0 and quantity 10, the second octet begins at
            // point 8 and has 2 bits left, so the mask 3 keeps its two lowest. Octets with 8 or
            // more left stay whole.
            const LONGLONG asked = static_cast<LONGLONG>(start) + quantity - number;
            if (asked > 0 && asked < width) {
                const auto bits = static_cast<int>(asked);
                a.value.Assign(static_cast<LONGLONG>(a.value.GetValue() & ((1ull << bits) - 1)), bits, TD_BITS);
            }
        }
    }
    return status;
}

FieldLayout CProtocolAsynchModbusRtu::FormatConstant(CString& text, const FieldFormatArgs& f) {
    // For a constant, the point number of the key holds the parameter as a mask with one bit set,
    // and 0 stands for no parameter.
    const LONG parameter = f.key.Get(PointKey::PointNumber);
    if (f.message && parameter != 0) {
        const std::vector<MessageValue>& values = f.message->GetValues();
        const auto next = static_cast<size_t>(f.valueIndex) + 1;
        // A parameter of two octets is stored as two values in a row. While the next value has the
        // same kind and parameter, this one shows nothing, so the text appears once, at the last
        // octet.
        if (next < values.size() && values[next].kind == f.kind &&
            values[next].key.Get(PointKey::PointNumber) == parameter) {
            text.Empty();  // the first octet of a value the next field shows whole
            return FieldLayout::None;
        }
    }
    const FieldLayout result = CProtocolAsynch::FormatConstant(text, f);
    if (static_cast<DWORD>(parameter) == (1u << kParamCoil))
        text = f.value.GetValue() != 0 ? m_onCaption : m_offCaption;
    // The texts below need the message's other parameters, so without a message the inherited text
    // stands, apart from the coil's.
    if (!f.message) return result;
    const ValueList& values = f.message->GetParamValues();
    if (static_cast<DWORD>(parameter) == (1u << kParamException) && (f.message->GetCode() & kExceptionBit)) {
        const LONG code = ValueAt(values, kParamException);
        const CString name = ExceptionName(static_cast<int>(code));
        // The parameter's caption, then the code's name and number.
        const CString caption =
            text.Left(text.GetLength() - FormatComponentValue(f.value, f.displayFormat).GetLength());
        // The inherited text is a caption followed by the formatted value. Cutting off the value's
        // length leaves the caption, and code 2 then adds "Illegal Data Address (2)".
        text = CString::Formatted("%s%s (%ld)", caption.c_str(), name.IsEmpty() ? "Unknown" : name.c_str(),
                                  static_cast<long>(code));
    } else if (f.message->GetCode() == kDiagnostics) {
        // In diagnostics kParamStatus holds the sub-function and kParamValue its data. What the
        // data means depends on the sub-function and, for some, on the direction, so both are
        // handed on.
        if (static_cast<DWORD>(parameter) == (1u << kParamStatus))
            text = DiagnosticCodeText(ValueAt(values, kParamStatus), m_captions.separator);
        else if (static_cast<DWORD>(parameter) == (1u << kParamValue))
            text = DiagnosticDataText(ValueAt(values, kParamStatus), f.message->GetChannel(),
                                      ValueAt(values, kParamValue), m_captions.separator);
    }
    return result;
}

CString CProtocolAsynchModbusRtu::DiagnosticCodeText(LONG subFunction, const CString& separator) {
    const CString name = DiagnosticName(static_cast<int>(subFunction));
    return CString::Formatted("Diagnostic Code%s%s (%ld)", separator.c_str(), name.IsEmpty() ? "Unknown" : name.c_str(),
                              static_cast<long>(subFunction));
}

// The data word is cut to 16 bits before use. The cases that leave the switch, such as a request
// for a counter, have no special meaning for their data and get the plain hexadecimal text at the
// end.
CString CProtocolAsynchModbusRtu::DiagnosticDataText(LONG subFunction, int direction, LONG data,
                                                     const CString& separator) {
    const unsigned value = static_cast<unsigned>(data) & 0xFFFF;
    const bool response = direction == 1;
    // The counters a response returns, sub-functions 11 to 18.
    static const char* const kCounts[] = {"Total Message Count",     "CRC Error Count",
                                          "Exception Error Count",   "Slave Message Count",
                                          "Slave No Response Count", "Slave NAK Count",
                                          "Slave Device Busy Count", "Slave Character Overrun Count"};
    switch (subFunction) {
    case 0: return CString::Formatted("%s%s%04x", response ? "Echo Data" : "Request Data", separator.c_str(), value);
    case 1: return CString::Formatted("Restart Communication Option%s0x%04x", separator.c_str(), value);
    case 2:
        if (response) return CString::Formatted("Diagnostic Register Contents%s0x%04x", separator.c_str(), value);
        break;
    // The delimiter is the high octet of the data: 0x0A00 is shown as 0x0a.
    case 3: return CString::Formatted("CHAR%s0x%02x", separator.c_str(), value >> 8);
    case 10:
        if (response) return CString::Formatted("Clear Counters & Diag Register Echo%s%u", separator.c_str(), value);
        break;
    default:
        if (response && subFunction >= 11 && subFunction <= 18)
            return CString::Formatted("%s%s%u", kCounts[subFunction - 11], separator.c_str(), value);
        break;
    }
    return CString::Formatted("Data%s%04x", separator.c_str(), value);
}

// ---- function 43: encapsulated interface ---------------------------------------------------

CString CProtocolAsynchModbusRtu::MeiTypeName(int type) {
    switch (type) {
    case kMeiCanopen: return "CANopen Request/Response";
    case kMeiReadDeviceId: return "Read Device Identification";
    default: return CString();
    }
}

CString CProtocolAsynchModbusRtu::ReadDeviceIdName(int code) {
    switch (code) {
    case 1: return "Basic Device Identification";
    case 2: return "Regular Device Identification";
    case 3: return "Extended Device Identification";
    case 4: return "Specific Identification Object";
    default: return CString();
    }
}

// FormatData uses an empty result to decide how an object's value is shown: objects 0 to 6 as
// text, others as hexadecimal octets. A name added here therefore changes the display of the value
// as well.
CString CProtocolAsynchModbusRtu::DeviceObjectName(int objectId) {
    static const char* const kNames[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorURL",
                                         "ProductName", "ModelName",   "UserApplicationName"};
    return objectId >= 0 && objectId < static_cast<int>(std::size(kNames)) ? CString(kNames[objectId]) : CString();
}

CString CProtocolAsynchModbusRtu::ConformityName(int level) {
    // Bit 7: the device also answers for single objects.
    const CString name = ReadDeviceIdName(level & 0x7F);
    // Level 4 is refused although ReadDeviceIdName knows it, because it names a kind of request
    // and not a level. 0x81 gives "Basic Device Identification (stream and individual)".
    if (name.IsEmpty() || (level & 0x7F) > 3 || (level & ~0xFF)) return CString();
    return name + ((level & 0x80) ? " (stream and individual)" : " (stream)");
}

// Makes an object's octets printable. The text ends at the first 0 octet; control characters
// become C escapes, so 0x1B is shown as \033, and octets from 0x80 up become one replacement
// character each.
CString CProtocolAsynchModbusRtu::DeviceObjectText(const std::vector<BYTE>& octets) {
    std::string text;
    for (BYTE c : octets) {
        if (c == 0) break;
        switch (c) {
        case '\a': text += "\\a"; break;
        case '\b': text += "\\b"; break;
        case '\f': text += "\\f"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\v': text += "\\v"; break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                text += static_cast<char>(c);
            } else if (c < 0x80) {
                // The escape takes five bytes: the backslash, three octal digits and the closing
                // zero.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", static_cast<unsigned>(c));
                text += escaped;
            } else {
                text += "\xEF\xBF\xBD";  // not ASCII: U+FFFD
            }
            break;
        }
    }
    return CString(text);
}

// Called octet by octet, this method turns the function 43 fields of the protocol's own layouts
// into message values and records in m_mei how far the frame has been read. Elements of the
// document's exchanges go to the inherited method, even for function 43, since their values are
// not field numbers.
UINT CProtocolAsynchModbusRtu::DecodeElement(ElementDecodeArgs& a) {
    if (a.functionCode != kEncapsulatedInterface || !a.element || a.element->GetType() != ET_DATA ||
        !IsOwnLayout(a.exchange))
        return CProtocolAsynch::DecodeElement(a);
    const int field = static_cast<int>(a.element->m_value.GetInt64());
    const DWORD octet = a.word & 0xFF;
    // The field to show equals the element's field except in the object list, where one element
    // covers several kinds of octet.
    int shown = field;
    UINT status = BA_EMPTY;
    if (field == kMeiObjects) {
        // The number of objects, then each object's id, length and the
        // octets of its value, a value each; the element ends with the last
        // octet of the list, so that nothing after it is read as the list's.
        if (m_mei.objects < 0) {
            shown = kMeiObjectCount;
            m_mei.objects = static_cast<int>(octet);
        } else {
            // The stages run id, length, value, and back to id for the next object. For the octets
            // 01 00 03 41 42 43 the count is 1, the id 0, the length 3, and three value octets
            // follow; the last one brings left to 0 and done to 1.
            switch (m_mei.stage) {
            case 0:
                shown = kMeiObjectId;
                m_mei.stage = 1;
                break;
            case 1:
                shown = kMeiObjectLength;
                m_mei.left = static_cast<int>(octet);
                m_mei.stage = 2;
                break;
            default:
                shown = kMeiObjectValue;
                --m_mei.left;
                break;
            }
            // Tested after the length octet as well as after each value octet, so an object of
            // length 0 is finished at once instead of taking the next object's id as its value.
            if (m_mei.stage == 2 && m_mei.left <= 0) {
                m_mei.stage = 0;
                ++m_mei.done;
            }
        }
        // Asks for more input while objects are missing. A count of 0 ends the element right after
        // the count.
        status = m_mei.done < m_mei.objects ? BA_EMPTY | BA_MORE_INPUT : BA_EMPTY;
    }
    a.kind = ET_DATA;
    // Only the low 16 bits are replaced by the format; the flags above them stay as they were.
    a.displayFlags = (a.displayFlags & ~0xFFFFu) | DSP_DECIMAL;
    a.key = PointKey();
    a.key.part[PointKey::GroupCode] = kEncapsulatedInterface;
    a.key.part[PointKey::PointNumber] = shown;
    // Numbers the objects from 0, so that equal fields of neighbouring objects stay apart. At an
    // object's last octet done has already been raised, hence the subtraction: the first object's
    // last octet sees done at 1 and still gets 0.
    if (shown != kMeiObjectCount && field == kMeiObjects)
        a.key.part[PointKey::GroupNumber] = m_mei.stage == 0 ? m_mei.done - 1 : m_mei.done;
    a.value.Assign(static_cast<LONGLONG>(octet), 8, TD_UNSIGNED);
    // DecodeFrame checks these bits for missing fields. The range test keeps the shift within a
    // DWORD.
    if (shown >= 0 && shown < 32) m_mei.fields |= 1u << shown;
    return status;
}

namespace {

// A value of a function 43 frame: its field, its object and its octet.
struct MeiValue {
    int field = 0;
    int object = NOT_SET;
    BYTE octet = 0;
};

// Returns false for an index below 0, for a value the message does not give and for values of
// another kind or function. The loops that walk forwards and backwards through a message rely on
// this to stop at its ends.
bool ReadMeiValue(const CKTMessage& message, int index, MeiValue& out) {
    int kind = 0;
    int format = 0;
    CQorTypeData value;
    PointKey key;
    if (index < 0 || !message.GetValue(static_cast<UINT>(index), kind, value, key, format) || kind != ET_DATA ||
        key.Get(PointKey::GroupCode) != CProtocolAsynchModbusRtu::kEncapsulatedInterface)
        return false;
    out.field = key.Get(PointKey::PointNumber);
    out.object = key.Get(PointKey::GroupNumber);
    out.octet = static_cast<BYTE>(value.GetInt64() & 0xFF);
    return true;
}

// The octets of the value that starts at `index`: it and the values after
// it of the same field and object.
std::vector<BYTE> MeiOctets(const CKTMessage& message, int index, const MeiValue& first) {
    std::vector<BYTE> octets;
    MeiValue v;
    // The object number ends the run where two objects follow each other; for plain MEI data it is
    // unset in all the octets, so the field alone decides.
    for (int i = index; ReadMeiValue(message, i, v) && v.field == first.field && v.object == first.object; ++i)
        octets.push_back(v.octet);
    return octets;
}

CString HexOctets(const std::vector<BYTE>& octets) {
    std::string text;
    char two[3];
    for (BYTE b : octets) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(b));
        text += two;
    }
    return CString(text);
}

}  // namespace

// Each octet is a value of its own, but octets that belong together are shown as one text at the
// first of them. The others get an empty text. This is the reverse of FormatConstant, which shows
// a value at its last octet.
FieldLayout CProtocolAsynchModbusRtu::FormatData(CString& text, const FieldFormatArgs& f) {
    MeiValue v;
    if (!f.message || !ReadMeiValue(*f.message, f.valueIndex, v)) return CProtocolAsynch::FormatData(text, f);
    const CString& separator = m_captions.separator;
    const int octet = v.octet;
    const CString number = CString::Formatted("%d", octet);
    const CString hex = CString::Formatted("0x%02x", octet);
    auto named = [&](const char* caption, const CString& name, const CString& code) {
        text = CString(caption) + separator + (name.IsEmpty() ? CString("Unknown") : name) + " (" + code + ")";
    };
    auto plain = [&](const char* caption, const CString& value) { text = CString(caption) + separator + value; };
    MeiValue before;
    // True when the value before is of the same field and object, so its text has already covered
    // this one. For index 0 the read at -1 fails and the value counts as a first one.
    const bool continued =
        ReadMeiValue(*f.message, f.valueIndex - 1, before) && before.field == v.field && before.object == v.object;
    text.Empty();
    switch (v.field) {
    case kMeiType: named("MEI type", MeiTypeName(octet), number); break;
    case kMeiReadCode: named("Read Device ID", ReadDeviceIdName(octet), number); break;
    case kMeiObjectId: named("Object ID", DeviceObjectName(octet), number); break;
    case kMeiConformity: named("Conformity Level", ConformityName(octet), hex); break;
    case kMeiMoreFollows: plain("More Follows", hex); break;
    case kMeiNextObjectId: plain("Next Object ID", number); break;
    case kMeiObjectCount: plain("Number of Objects", number); break;
    case kMeiObjectLength: plain("Object length", number); break;
    case kMeiObjectValue: {
        if (continued) break;  // the value's first octet shows it whole
        // The object's id comes before its length and value.
        int id = -1;
        MeiValue w;
        // Walks back from the value over the object's length to its id. The object number stops
        // the search at the object before, so a missing id stays -1 and the value is shown in
        // hexadecimal.
        for (int i = f.valueIndex - 1; id < 0 && ReadMeiValue(*f.message, i, w) && w.object == v.object; --i)
            if (w.field == kMeiObjectId) id = w.octet;
        const std::vector<BYTE> octets = MeiOctets(*f.message, f.valueIndex, v);
        // The objects the standard defines hold text; the others octets.
        if (id >= 0 && !DeviceObjectName(id).IsEmpty())
            text = "Object String Value" + separator + DeviceObjectText(octets);
        else
            text = "Object Value" + separator + HexOctets(octets);
        break;
    }
    case kMeiData: {
        // Only the first data octet is shown, with the MEI type put in front of it and of the
        // octets after it.
        if (continued) break;
        // The data as tshark shows it: from the MEI type on.
        std::vector<BYTE> octets = MeiOctets(*f.message, f.valueIndex, v);
        MeiValue type;
        if (ReadMeiValue(*f.message, f.valueIndex - 1, type) && type.field == kMeiType)
            octets.insert(octets.begin(), type.octet);
        text = "Data" + separator + HexOctets(octets);
        break;
    }
    default: break;
    }
    return FieldLayout::None;
}

// ---- Modbus/ASCII --------------------------------------------------------------------------

CProtocolAsynchModbusASCII::CProtocolAsynchModbusASCII() {
    // Replaces the CRC that the RTU constructor has just set with the check code of ASCII framing.
    m_security = std::make_unique<CSecurityLPCMODBUS>();
    m_functionWordOffset = 3;    // two characters of address, then the function's two
    m_plainWordRecords = false;  // words from pairs of hexadecimal characters
}

// Reads one character and gives an octet at every second one. Record 0 is the colon, and each
// later pair is a high and a low digit: with "0" in record 1 and "3" in record 2, record 1 is not
// valid and record 2 yields 3. Callers that want whole octets must therefore skip words that are
// not valid.
BOOL CProtocolAsynchModbusASCII::ReadNextWord(const CQorBitArray& records, int& wordIndex, ReceivedWord& word) {
    const int at = wordIndex;
    if (!CProtocolAsynchModbusRtu::ReadNextWord(records, wordIndex, word)) return FALSE;
    word.lastWord = 1;
    if (at == 0) return TRUE;  // the ":"
    if (wordIndex % 2 == 0) {
        word.valid = 0;  // the high digit: the octet completes with the next character
        return TRUE;
    }
    ReceivedWord high;
    // A separate index, so that reading the high digit again does not move the caller's position.
    int highIndex = at - 1;
    if (!CProtocolAsynchModbusRtu::ReadNextWord(records, highIndex, high)) return FALSE;
    const int octet = HexDigitsToByte(static_cast<WORD>(((high.raw & 0xFF) << 8) | (word.raw & 0xFF)));
    // A character that is no hexadecimal digit is flagged and read as 0. The word still counts as
    // valid, so the octets after it keep their places.
    if (octet < 0) {
        word.errorFlags |= MEF_CHARACTER;
        word.word = 0;
    } else {
        word.word = static_cast<DWORD>(octet);
    }
    // The high digit's own word is skipped as not valid, so its line errors would be lost if they
    // were not added to the octet here.
    word.errorFlags |= high.errorFlags & (CEF_PARITY | CEF_FRAMING);
    word.valid = 1;
    return TRUE;
}

CString CProtocolAsynchModbusASCII::CheckCodeName() { return "LRC"; }

int CProtocolAsynchModbusASCII::GetCheckCodeTextWidth(int) { return 2; }

// The colon must be the first record; other positions are not searched. The start is the record
// after it, which keeps the high digits on odd indexes as ReadNextWord expects.
FrameStart CProtocolAsynchModbusASCII::FindFrameStart(const CQorBitArray& records, int, int& start) {
    ReceivedWord w;
    int index = 0;
    if (!CProtocolAsynchModbusRtu::ReadNextWord(records, index, w)) {
        start = 1;
        return FrameStart::MoreData;
    }
    if ((w.raw & 0xFF) != kStartCharacter) {
        start = 0;
        return FrameStart::NotFound;
    }
    start = 1;
    return FrameStart::Found;
}

// Reads the two characters through the RTU method, since CR and LF are sent as they are and not as
// hexadecimal pairs. Each one is added to the message before it is compared, so a wrong character
// is still recorded, and the cursor has moved past it.
FrameStatus CProtocolAsynchModbusASCII::CheckFrameTrailer(const CQorBitArray& records, int wordIndex, DWORD& errorFlags,
                                                          CKTMessage& message, int, int) {
    static constexpr BYTE kTrailer[] = {'\r', '\n'};
    int index = wordIndex;
    for (BYTE expected : kTrailer) {
        ReceivedWord w;
        if (!CProtocolAsynchModbusRtu::ReadNextWord(records, index, w)) return FS_UNKNOWN;
        errorFlags |= w.errorFlags & (CEF_PARITY | CEF_FRAMING);
        message.AddSpan(static_cast<int>(w.raw), static_cast<int>(w.raw >> 32), static_cast<int>(w.errorFlags),
                        static_cast<int>(message.GetValueCount()), 0, FALSE);
        m_wordCursor = index;
        if ((w.raw & 0xFF) != expected) {
            errorFlags |= MEF_FRAMING;
            return FS_ERROR;
        }
    }
    return FS_COMPLETE;
}

int CProtocolAsynchModbusASCII::GetFramePrefix(int, DWORD& character) {
    character = kStartCharacter;
    return 1;
}

// Goes around the class's own WriteWord, which would write CR as the two characters 0D.
void CProtocolAsynchModbusASCII::WriteFrameSuffix(CQorBitArray& wordBuffer, UINT& position, int) {
    CProtocolAsynch::WriteWord(wordBuffer, position, '\r');
    CProtocolAsynch::WriteWord(wordBuffer, position, '\n');
}

// Position 0 is where the colon goes, and it is written unchanged. Every later octet becomes two
// characters, the high digit first: 0x3A is sent as 3 and A. The result is 1 only when both were
// written.
int CProtocolAsynchModbusASCII::WriteWord(CQorBitArray& bits, UINT& position, DWORD word) {
    if (position == 0) return CProtocolAsynch::WriteWord(bits, position, word);
    const WORD digits = ByteToHexDigits(static_cast<BYTE>(word));
    return CProtocolAsynch::WriteWord(bits, position, digits >> 8) &&
                   CProtocolAsynch::WriteWord(bits, position, digits & 0xFF)
               ? 1
               : 0;
}

// ---- Modbus/TCP ----------------------------------------------------------------------------

CProtocolAsynchModbusTCP::CProtocolAsynchModbusTCP() {
    // TCP frames end with their data, so there is no check code to compute or compare.
    m_security.reset();
    m_functionWordOffset = kMbapWords + 1;  // the MBAP header and the unit id
    m_firstLookRecords = kMbapWords;        // the frame's length is known from there on
}

void CProtocolAsynchModbusTCP::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                         const CKTDict& pointInfo, const CKTDict& settings,
                                         const ValueList& specialDefaults) {
    CProtocolAsynchModbusRtu::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    // Removed again after the inherited Configure, so that no check code applies whatever the
    // settings say.
    m_security.reset();
    const CString key(keys::connection_port);
    // The options come before the defaults, and the present port is used when neither names one. A
    // number outside 1 to 65535 leaves the port unchanged.
    const int port = protocolOptions.GetOrDefault(key, protocolDefaults.GetOrDefault(key, m_connectionPort));
    if (port > 0 && port <= 0xFFFF) m_connectionPort = port;
}

int CProtocolAsynchModbusTCP::GetConnectionPort() { return m_connectionPort; }

// Finds the first position that could begin a frame, so that reading can resume after octets that
// make no sense. It returns count when there is none, which means that all of them can be passed
// over.
int CProtocolAsynchModbusTCP::HuntFrameStart(const BYTE* bytes, int count) const {
    // Each octet of the header that the octets hold must fit; the length's
    // high octet is 0 for every length a frame can have. Two octets or fewer
    // at the end tell nothing and are taken for what they most likely are:
    // the tail of what went before.
    auto plausible = [bytes, count](int at) {
        const int held = count - at;
        // Octets 2 and 3 are the protocol id, which is 0 for Modbus, and 4 and 5 the length. Octet
        // 7 is the function code, and neither 0 nor 0x80 is one, so the exception bit is masked
        // off before the test.
        if (held < 3 || bytes[at + 2] != 0) return false;
        if (held > 3 && bytes[at + 3] != 0) return false;
        if (held > 4 && bytes[at + 4] != 0) return false;
        if (held > 5 && !IsFrameMbapLength(bytes[at + 5])) return false;
        if (held > 7 && (bytes[at + 7] & 0x7F) == 0) return false;
        return true;
    };
    for (int i = 0; i < count; ++i)
        if (plausible(i)) return i;
    return count;
}

// The length counts what follows the six header octets, so a length of 6 puts the end 12 words
// after the start. Without a readable length, the inherited rule applies.
int CProtocolAsynchModbusTCP::HeaderFrameEnd(const CQorBitArray& records, int start) {
    const int mbap = ReadMbapLength(records);
    return mbap < 0 ? CProtocolAsynchModbusRtu::HeaderFrameEnd(records, start) : start + kMbapWords + mbap;
}

// Works on plain octets before they are stored as records. A result of 0 means that the length is
// not yet known or not possible; a length field of 00 06 gives 12.
int CProtocolAsynchModbusTCP::FrameLengthAhead(const BYTE* bytes, int count) const {
    if (count < kMbapWords) return 0;
    const int mbap = (bytes[4] << 8) | bytes[5];
    return IsFrameMbapLength(mbap) ? kMbapWords + mbap : 0;
}

// Reads two octets of the header as one number, the high octet first, and gives -1 when they are
// not both stored. The index counts octets: 2 is the protocol id, 4 the length.
int CProtocolAsynchModbusTCP::ReadMbapWord(const CQorBitArray& records, int index) {
    if (ReadsWordRecordsInPlace()) {
        // The two octets' data as ReadWordAt reads their words, without the
        // rest of each record.
        const BYTE* const low = index >= 0 ? StoredRecord(records, index + 1) : nullptr;
        if (!low) return -1;
        // Only the low octet's record is looked up. If it is stored, the high octet's is too, and
        // lies just before it.
        const BYTE* const high = low - kCharRecordBits / 8;
        const ULONGLONG mask = WordMask() & 0xFFu;
        return static_cast<int>(((RecordData(high) & mask) << 8) | (RecordData(low) & mask));
    }
    ReceivedWord high;
    ReceivedWord low;
    // ReadWordAt moves the index on, so the order of the two calls decides which octet is high.
    if (!ReadWordAt(records, index, high) || !ReadWordAt(records, index, low)) return -1;
    return static_cast<int>(((high.word & 0xFF) << 8) | (low.word & 0xFF));
}

int CProtocolAsynchModbusTCP::ReadMbapLength(const CQorBitArray& records) { return ReadMbapWord(records, 4); }

// Settles the frame's extent from the header before it looks at the content. The inherited check
// runs only once the whole frame is stored; until then the length returned says how many words are
// needed in all.
FrameStatus CProtocolAsynchModbusTCP::CheckFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                                 ComponentList& components, int& direction, CKTExchange*& exchange,
                                                 int& elementIndex, int& length) {
    const int stored = StoredWordCount(records);
    if (stored < kMbapWords) {
        length = kMbapWords;
        return FS_MORE_DATA;
    }
    const int mbap = ReadMbapLength(records);
    if (mbap < 0) return FS_UNKNOWN;
    if (!IsFrameMbapLength(mbap)) {
        // No frame has this length: the header ends as a frame in error
        // rather than waiting for data that is not a frame.
        exchange = nullptr;
        elementIndex = 0;
        return FS_ERROR;
    }
    if (stored < mbap + kMbapWords) {
        length = mbap + kMbapWords;
        return FS_MORE_DATA;
    }
    return CProtocolAsynchModbusRtu::CheckFrame(records, exchanges, components, direction, exchange, elementIndex,
                                                length);
}

// For a frame whose remaining octets will not come. The normal check would go on asking for them,
// so the inherited check is run on what there is, provided the header is complete.
FrameStatus CProtocolAsynchModbusTCP::CheckCutFrame(const CQorBitArray& records, const ExchangeList* exchanges,
                                                    ComponentList& components, int& direction, CKTExchange*& exchange,
                                                    int& elementIndex, int& length) {
    const int stored = StoredWordCount(records);
    const FrameStatus status = CheckFrame(records, exchanges, components, direction, exchange, elementIndex, length);
    if (status != FS_MORE_DATA || stored < kMbapWords) return status;
    return CProtocolAsynchModbusRtu::CheckFrame(records, exchanges, components, direction, exchange, elementIndex,
                                                length);
}

// The header alone gives the length, so the byte count settings are not used. A length out of
// range makes everything stored the length of the faulty frame.
FrameStatus CProtocolAsynchModbusTCP::GetFrameLength(const CQorBitArray& records, BOOL& complete, int, CKTExchange*,
                                                     ComponentList&, const ValueList&, int, CKTMessage&, int& length) {
    const int stored = StoredWordCount(records);
    const int mbap = ReadMbapLength(records);
    if (mbap < 0) {
        length = kMbapWords;
        return FS_UNKNOWN;
    }
    if (mbap < kMinMbapLength || mbap > kMaxMbapLength) {
        length = stored;
        return FS_ERROR;
    }
    complete = TRUE;
    length = mbap + kMbapWords;
    return FS_COMPLETE;
}

// Adds the checks of the header to the inherited decoding. They run after it and collect their
// flags, so a frame with a wrong header still has its content in the message.
FrameStatus CProtocolAsynchModbusTCP::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                                  int& elementIndex, ComponentList& components, int direction,
                                                  CKTMessage& message, DWORD& errorFlags, int& length) {
    FrameStatus result = CProtocolAsynchModbusRtu::DecodeFrame(records, complete, exchange, elementIndex, components,
                                                               direction, message, errorFlags, length);
    if (result == FS_UNKNOWN) return result;
    DWORD content = 0;
    // The -1 of an unreadable word is not greater than 0 and raises no error.
    if (ReadMbapWord(records, 2) > 0) content |= kModbusContentError;  // not Modbus: the protocol id must be 0
    const int mbap = ReadMbapLength(records);
    if (mbap >= 0 && (mbap < kMinMbapLength || mbap > kMaxMbapLength)) content |= kModbusContentError;
    // A byte count must say what the MBAP length says.
    const ValueList& values = message.GetParamValues();
    // The byte count is the last parameter, as GetPointCount also assumes.
    const LONG byteCount = values.empty() ? NOT_SET : values.back();
    const int function = static_cast<int>(message.GetCode());
    if (mbap >= 0 && byteCount != NOT_SET && m_lenLoc != -1 && static_cast<int>(values.size()) > kParamMbapLength + 1 &&
        CarriesByteCount(function, direction)) {
        // Both sides count the whole frame. With a bias of 9, the reply to a read of two registers
        // has byte count 4 and 4 + 9 = 13, which must equal its MBAP length of 7 plus 6. A
        // function 16 request adds its shift of 4.
        const LONG expected = byteCount + m_lenBias + (direction == 0 ? ByteCountShift(function) : 0);
        if (expected != mbap + kMbapWords) content |= kModbusContentError;
    }
    if (content) {
        errorFlags |= content;
        result = FS_ERROR;
    }
    return result;
}

void CProtocolAsynchModbusTCP::ResetLinkState() {
    CProtocolAsynchModbusRtu::ResetLinkState();
    // The entries belong to connections that the reset has ended, and ids start anew on the next
    // ones.
    m_outstanding.clear();
}

// The inherited tracking knows a single pending request, while on TCP several may be open at once.
// The flag is lowered before another request is tracked and raised again after a response that
// leaves others open.
PendingRequest CProtocolAsynchModbusTCP::TrackExchange(CKTMessage& message, CKTExchange* exchange, int elementIndex,
                                                       MessageList& timeoutMessages, ValueList& timeouts,
                                                       TimeoutEventList& events, const ValueList& values) {
    const int direction = message.GetChannel();
    if (direction == 0 && exchange && m_requestPending && !m_outstanding.empty()) m_requestPending = FALSE;
    const PendingRequest waiting = CProtocolAsynchModbusRtu::TrackExchange(message, exchange, elementIndex,
                                                                           timeoutMessages, timeouts, events, values);
    if (waiting != PendingRequest::Idle || direction != 1 || m_outstanding.empty()) return waiting;
    m_requestPending = TRUE;
    // The wait for the remaining requests starts over with the full set of response timeouts, and
    // one event is made for each of them.
    timeouts = m_responseTimeouts;
    events = TimeoutEvents(timeouts.size());
    return PendingRequest::Waiting;
}

std::unique_ptr<CProtocol> CProtocolAsynchModbusTCP::CopyForConnections() const {
    // A derived class gets null instead of a copy, since copying it as this class would cut off
    // its own members.
    if (typeid(*this) != typeid(CProtocolAsynchModbusTCP)) return nullptr;
    return std::make_unique<CProtocolAsynchModbusTCP>(*this);
}

std::vector<CProtocolAsynchModbusTCP::Outstanding>::iterator
CProtocolAsynchModbusTCP::FindOutstanding(LONG transaction, const StreamKey& stream) {
    // An id is unique only within its connection, so two clients may use the same one at the same
    // time and the stream must match too.
    return std::find_if(m_outstanding.begin(), m_outstanding.end(),
                        [&](const Outstanding& o) { return o.transaction == transaction && o.stream == stream; });
}

// Drops the request that the response answers. A response without an id, or with one that is not
// outstanding, changes nothing.
void CProtocolAsynchModbusTCP::NoteAnswered(const CKTMessage& response, const StreamKey& stream) {
    const LONG transaction = ValueAt(response.GetParamValues(), kParamTransaction);
    if (transaction == NOT_SET) return;
    const auto it = FindOutstanding(transaction, stream);
    if (it != m_outstanding.end()) m_outstanding.erase(it);
}

// Remembers a request with the values its response will need, such as the quantity. The list is in
// order of arrival, as new entries go to the end.
void CProtocolAsynchModbusTCP::NoteRequest(const CKTMessage& message, CKTExchange* exchange, int element,
                                           const StreamKey& stream) {
    const LONG transaction = ValueAt(message.GetParamValues(), kParamTransaction);
    if (!exchange || transaction == NOT_SET) return;
    // A transaction id used again on the connection replaces the request
    // that had it there.
    if (const auto it = FindOutstanding(transaction, stream); it != m_outstanding.end()) m_outstanding.erase(it);
    // When the list is full, the oldest request is given up, as it is the least likely to be
    // answered still.
    if (m_outstanding.size() >= kMaxOutstanding) m_outstanding.erase(m_outstanding.begin());
    Outstanding o;
    o.transaction = transaction;
    o.stream = stream;
    o.request.exchange = exchange;
    o.request.element = element;
    o.request.function = static_cast<LONG>(message.GetCode());
    o.request.values = message.GetParamValues();
    m_outstanding.push_back(std::move(o));
}

// The return value says whether the transaction id could be read, and found whether a request with
// it was outstanding. True with found left false thus means a response that belongs to no known
// request.
bool CProtocolAsynchModbusTCP::FindRequest(const CQorBitArray& records, const StreamKey& stream, bool& found,
                                           PairedRequest& request) {
    found = false;
    int index = 0;
    ReceivedWord high;
    ReceivedWord low;
    if (!ReadWordAt(records, index, high) || !ReadWordAt(records, index, low)) return false;
    const LONG transaction = static_cast<LONG>(((high.word & 0xFF) << 8) | (low.word & 0xFF));
    const auto it = FindOutstanding(transaction, stream);
    if (it == m_outstanding.end()) return true;
    // The exchange may have gone from the list since the request came.
    const bool listed =
        !m_exchanges || std::find(m_exchanges->begin(), m_exchanges->end(), it->request.exchange) != m_exchanges->end();
    if (listed) {
        found = true;
        request = std::move(it->request);
    }
    // The entry goes even when its exchange is no longer listed, so a second response with the
    // same id finds no request.
    m_outstanding.erase(it);
    return true;
}

// The host page (host name and port) is the IEC family's; no line page.
PropertyPageList CProtocolAsynchModbusTCP::GetPropertyPages() {
    return {SettingsPageId::IecHost, SettingsPageId::Modbus};
}

// Words 4 and 5 are the MBAP length, computed from the final size of the list in place of what the
// list holds there. A read request of 12 words gives 12 - 6 = 6, written as 00 06.
int CProtocolAsynchModbusTCP::WriteListedWord(CQorBitArray& wordBuffer, UINT& position, const WordList& words,
                                              int index) {
    const int following = static_cast<int>(words.size()) - kMbapWords;
    if (index == 4) return WriteWord(wordBuffer, position, static_cast<DWORD>(following >> 8) & 0xFF);
    if (index == 5) return WriteWord(wordBuffer, position, static_cast<DWORD>(following) & 0xFF);
    return CProtocolAsynchModbusRtu::WriteListedWord(wordBuffer, position, words, index);
}

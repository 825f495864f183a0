/*
 * Creates, copies, saves and reloads IEC 870-5 message definitions, with a common base class and
 * one subclass each for 104 and 103. A document record enters through the record constructors,
 * where each class reads its own keys once its base part is built; a template enters through
 * ReadElements, which hands its IEC records to the virtual Load. In the subclasses Assign, Save,
 * Load and CopyObjectsFrom run the parent's version first and then add their own fields. Some
 * fields are mirrored in the generic exchange's parameter values, so code that changes such a
 * field has to keep the mirrored value in step.
 */
#include "protocols/iec60870/exchange_iec.h"

#include <algorithm>

#include "core/exchange_element.h"
#include "core/struct_stream.h"

namespace iec {

// Types 51 and 64, the bitstring commands, carry no qualifier octet and so lie just outside the
// two ranges. CopyObjectsFrom relies on this test before it touches bit 7 of a qualifier.
bool IsSelectExecuteType(int typeId) { return (typeId >= 45 && typeId <= 50) || (typeId >= 58 && typeId <= 63); }

}  // namespace iec

namespace {

namespace rk = iec::record_keys;

// Keeps the low octet of a record's integer, so an oversized entry wraps instead of failing: 0x173
// becomes 0x73 and -1 becomes 0xFF.
BYTE Low8(int value) { return static_cast<BYTE>(value & 0xFF); }

// The element of a link frame the simulators build.
CKTExchangeElement FrameElement(int value) {
    return CKTExchangeElement(1, ET_CONSTANT, CQorTypeData(value, 32, TD_SIGNED), CQorTypeData(), 0, 0, 0);
}

// Collects one attribute of every value into a list of the same length and order, so entry i
// belongs to object i. The cast through DWORD keeps the low 32 bits of the attribute.
LongVector AttributesOf(const DataVector& values, bool second) {
    LongVector out;
    out.reserve(values.size());
    for (const CQorTypeData& v : values)
        out.push_back(static_cast<LONG>(static_cast<DWORD>(second ? v.GetAttribute2() : v.GetAttribute1())));
    return out;
}

}  // namespace

// ---- CKTExchangeIEC --------------------------------------------------------------------------

CKTExchangeIEC::CKTExchangeIEC() : CKTExchange(iec::kExchangeValues) { AddElement(FrameElement(1)); }

// The link address has no field of its own in this class: it lives in parameter value 0 alone. The
// type stays 0 and the common address NOT_SET, because such a frame carries no ASDU.
CKTExchangeIEC::CKTExchangeIEC(int frameStart, BYTE control, LONG linkAddress, int userDataLength)
    : CKTExchange(iec::kExchangeValues),
      m_dlFrame(frameStart),
      m_dlFunction(control),
      m_userDataLength(userDataLength) {
    SetValueAt(iec::kLinkAddressValue, linkAddress);
    AddElement(FrameElement(3));
}

CKTExchangeIEC::CKTExchangeIEC(const CKTDict& record, int valueCount) : CKTExchange(record, valueCount) {
    // Load is named with its class because a subclass's override cannot run yet: the subclass's
    // members do not exist at this point. Each subclass constructor therefore reads its own keys
    // afterwards.
    CKTExchangeIEC::Load(record);
    // Time qualities are applied here and not in Load, since Load also serves the templates. The
    // values must already be loaded, because the quality is stored in attribute 1 of each; surplus
    // entries in the longer list are ignored.
    if (record.Has(rk::kAPObjTimeQualifier)) {
        const LongVector qualities = record.GetLongVector(rk::kAPObjTimeQualifier);
        for (size_t i = 0; i < m_apObjValue.size() && i < qualities.size(); ++i)
            m_apObjValue[i].SetAttribute1(static_cast<LONGLONG>(static_cast<DWORD>(qualities[i])));
    }
}

CKTExchangeIEC::CKTExchangeIEC(const CKTExchangeIEC& other) : CKTExchange(other) {
    CopyIecFields(other);
    // CopyIecFields has just copied these two as well. They are reset here only, so a
    // copy-constructed exchange starts without them while Assign carries them over.
    m_receivedCommonAddress = 0;
    m_octets.clear();
}

CKTExchangeIEC::~CKTExchangeIEC() = default;

// Shared by the copy constructor and Assign. A new field of this class has to be added here, or
// copies silently keep its default and assignments its old value.
void CKTExchangeIEC::CopyIecFields(const CKTExchangeIEC& other) {
    m_dlFrame = other.m_dlFrame;
    m_dlFunction = other.m_dlFunction;
    m_userDataLength = other.m_userDataLength;
    m_apType = other.m_apType;
    m_apVsq = other.m_apVsq;
    m_apCot = other.m_apCot;
    m_apCto = other.m_apCto;
    m_apCommonAddress = other.m_apCommonAddress;
    m_apClass = other.m_apClass;
    m_apInterrogation = other.m_apInterrogation;
    m_replyLinkAddress = other.m_replyLinkAddress;
    m_replyTypeId = other.m_replyTypeId;
    m_replyCause = other.m_replyCause;
    m_replyCommonAddress = other.m_replyCommonAddress;
    m_apObjAddress = other.m_apObjAddress;
    m_apObjValue = other.m_apObjValue;
    m_apObjIncr = other.m_apObjIncr;
    m_rawAsdu = other.m_rawAsdu;
    m_receivedObjectAddresses = other.m_receivedObjectAddresses;
    m_receivedObjectValues = other.m_receivedObjectValues;
    m_receivedCommonAddress = other.m_receivedCommonAddress;
    m_receivedVsq = other.m_receivedVsq;
    m_octets = other.m_octets;
}

void CKTExchangeIEC::Assign(const CKTExchange& other) {
    if (&other == this) return;
    CKTExchange::Assign(other);
    if (const auto* iecOther = dynamic_cast<const CKTExchangeIEC*>(&other)) CopyIecFields(*iecOther);
}

void CKTExchangeIEC::SetCommonAddress(LONG address) {
    m_apCommonAddress = address;
    SetValueAt(iec::kCommonAddressValue, address);
}

void CKTExchangeIEC::Save(CKTDict& record) const {
    CKTExchange::Save(record);
    record.SetInt(rk::kDLFrame, m_dlFrame);
    record.SetInt(rk::kDLFunction, m_dlFunction);
    record.SetInt(rk::kAPType, m_apType);
    record.SetInt(rk::kAPVSQ, m_apVsq);
    record.SetInt(rk::kAPCOT, m_apCot);
    record.SetInt(rk::kAPCTO, m_apCto);
    record.SetInt(rk::kAPCommonAddress, m_apCommonAddress);
    record.SetInt(rk::kAPClass, m_apClass);
    record.SetInt(rk::kAPInterrogation, m_apInterrogation);
    // Values, increments and both attribute lists go out as one group, and the lists are matched
    // to the values by position on reading. For example, a first object with attribute 2 of 0x81
    // puts 129 first in the qualifier list.
    if (!m_apObjValue.empty()) {
        record.SetValueVector(rk::kAPObjValue, m_apObjValue);
        record.SetValueVector(rk::kAPObjIncr, m_apObjIncr);
        record.SetLongVector(rk::kAPObjQualifier, AttributesOf(m_apObjValue, true));
        record.SetLongVector(rk::kAPObjTimeQualifier, AttributesOf(m_apObjValue, false));
    }
    if (!m_apObjAddress.empty()) record.SetLongVector(rk::kAPObjAddress, m_apObjAddress);
}

// Absent keys act in two ways: the single fields fall back to their defaults, while the object
// lists keep what they hold. Loading a second record into the same exchange thus resets the type
// to 0 if the key is missing, but leaves earlier addresses and values in place.
void CKTExchangeIEC::Load(const CKTDict& record) {
    m_dlFrame = record.GetOrDefault<int>(rk::kDLFrame, 0x10);
    m_dlFunction = Low8(record.GetOrDefault<int>(rk::kDLFunction, 0));
    m_apType = record.GetOrDefault<int>(rk::kAPType, 0);
    m_apVsq = Low8(record.GetOrDefault<int>(rk::kAPVSQ, 0));
    m_apCot = Low8(record.GetOrDefault<int>(rk::kAPCOT, 0));
    m_apCto = record.GetOrDefault<int>(rk::kAPCTO, 0);
    m_apCommonAddress = record.GetOrDefault<LONG>(rk::kAPCommonAddress, NOT_SET);
    // Without a common address in the record, parameter value 1 is left as the generic part set it
    // and is not overwritten with NOT_SET.
    if (m_apCommonAddress != NOT_SET) SetValueAt(iec::kCommonAddressValue, m_apCommonAddress);
    m_apClass = record.GetOrDefault<int>(rk::kAPClass, 0);
    m_apInterrogation = record.GetOrDefault<int>(rk::kAPInterrogation, 0);
    if (record.Has(rk::kAPObjValue)) m_apObjValue = record.GetValueVector(rk::kAPObjValue);
    if (record.Has(rk::kAPObjIncr)) m_apObjIncr = record.GetValueVector(rk::kAPObjIncr);
    // The values have to be read before this step, because each qualifier is stored in attribute 2
    // of the value at the same index. The DWORD cast stops a negative entry from being
    // sign-extended: -1 is stored as 0xFFFFFFFF.
    if (record.Has(rk::kAPObjQualifier)) {
        const LongVector qualifiers = record.GetLongVector(rk::kAPObjQualifier);
        for (size_t i = 0; i < m_apObjValue.size() && i < qualifiers.size(); ++i)
            m_apObjValue[i].SetAttribute2(static_cast<LONGLONG>(static_cast<DWORD>(qualifiers[i])));
    }
    if (record.Has(rk::kAPObjAddress)) m_apObjAddress = record.GetLongVector(rk::kAPObjAddress);
}

BOOL CKTExchangeIEC::ReadElements(CKTStructStream& stream, const std::vector<CString>& keys,
                                  const KeywordMap* keywords) {
    const CString stop(rk::kRecord);
    CKTDict line;
    while (stream.ReadTokenLine(keys, line, keywords, &stop)) {
        AddElement(CKTExchangeElement(line));
        // Emptied after each element so that a key given on one line cannot carry over to the
        // next.
        line.Clear();
    }
    // Load is virtual, so a 104 or 103 exchange picks up its additional keys here too. With
    // several records the last one decides the single fields of the base class, and TRUE is
    // returned even when there is no record.
    for (CKTDict record; stream.ReadNextRecord(stop, record, nullptr); record.Clear()) Load(record);
    return TRUE;
}

// A set flag takes two characters and an unset one four, with one space between the slots. The
// text is therefore 11 characters long with all flags set and 19 with none, so a flag cannot be
// found by a fixed column.
CString CKTExchangeIEC::GetFlagText() const {
    CString text;
    text += m_display ? "D " : "    ";
    text += " ";
    text += m_transmit ? "M " : "    ";
    text += " ";
    text += m_apInterrogation ? "I " : "    ";
    text += " ";
    text += IsEvent() ? "E " : "    ";
    return text;
}

void CKTExchangeIEC::CopyObjectsFrom(const CKTExchangeIEC& other) {
    if (&other == this) return;
    // The type is replaced before the command test further down, which therefore judges the
    // source's type and not the one this exchange had.
    m_apType = other.m_apType;
    m_apVsq = other.m_apVsq;
    m_apCot = other.m_apCot;
    m_apCto = other.m_apCto;
    m_apCommonAddress = other.m_apCommonAddress;
    m_apClass = other.m_apClass;
    m_apInterrogation = other.m_apInterrogation;
    m_apObjAddress = other.m_apObjAddress;
    // Every value of the source goes along, so that no object goes out with
    // a value of 0 under one of the source's addresses; a command keeps its
    // own select/execute bit where it has a value of its own.
    const bool command = iec::IsSelectExecuteType(m_apType);
    const size_t own = m_apObjValue.size();
    // Merged in a separate list, because the loop still needs this exchange's old values for their
    // bit 7. The increments are left untouched.
    DataVector values = other.m_apObjValue;
    // With a source qualifier of 0x01 and an own one of 0x80 the result is 0x81: the source's low
    // bits with the own select bit. If the source has three values and this exchange one, only the
    // first is merged and the other two keep the source's bit.
    for (size_t i = 0; i < values.size() && i < own; ++i)
        if (command)
            values[i].SetAttribute2((values[i].GetAttribute2() & ~0x80LL) | (m_apObjValue[i].GetAttribute2() & 0x80));
    m_apObjValue = std::move(values);
}

// ---- CKTExchangeIEC104 -----------------------------------------------------------------------

CKTExchangeIEC104::CKTExchangeIEC104() = default;

// The base class gets 0 as its link control octet, since the four APCI octets do not fit in a BYTE
// and are held in m_dl104Control.
CKTExchangeIEC104::CKTExchangeIEC104(int frameStart, DWORD control, LONG linkAddress, int userDataLength)
    : CKTExchangeIEC(frameStart, 0, linkAddress, userDataLength), m_dl104Control(control) {}

CKTExchangeIEC104::CKTExchangeIEC104(const CKTDict& record, int valueCount) : CKTExchangeIEC(record, valueCount) {
    m_dl104Control = static_cast<DWORD>(record.GetOrDefault<LONG>(rk::kDL104Control, 0));
}

CKTExchangeIEC104::CKTExchangeIEC104(const CKTExchangeIEC104& other)
    : CKTExchangeIEC(other), m_dl104Control(other.m_dl104Control) {}

CKTExchangeIEC104::~CKTExchangeIEC104() = default;

void CKTExchangeIEC104::Assign(const CKTExchange& other) {
    if (&other == this) return;
    CKTExchangeIEC::Assign(other);
    if (const auto* o = dynamic_cast<const CKTExchangeIEC104*>(&other)) m_dl104Control = o->m_dl104Control;
}

void CKTExchangeIEC104::Save(CKTDict& record) const {
    CKTExchangeIEC::Save(record);
    // A control field with its top bit set is written as a negative number; the cast back to DWORD
    // on reading restores the same 32 bits.
    record.SetInt(rk::kDL104Control, static_cast<int>(m_dl104Control));
}

void CKTExchangeIEC104::Load(const CKTDict& record) {
    CKTExchangeIEC::Load(record);
    m_dl104Control = static_cast<DWORD>(record.GetOrDefault<LONG>(rk::kDL104Control, 0));
}

void CKTExchangeIEC104::CopyObjectsFrom(const CKTExchangeIEC& other) {
    CKTExchangeIEC::CopyObjectsFrom(other);
    // The control field comes along only from another 104 exchange; with any other source this
    // exchange keeps its own.
    if (const auto* o = dynamic_cast<const CKTExchangeIEC104*>(&other)) m_dl104Control = o->m_dl104Control;
}

// ---- CKTExchangeIEC103 -----------------------------------------------------------------------

CKTExchangeIEC103::CKTExchangeIEC103() { SetValues(std::vector<LONG>(8, NOT_SET)); }

CKTExchangeIEC103::CKTExchangeIEC103(int frameStart, BYTE control, LONG linkAddress, int userDataLength)
    : CKTExchangeIEC(frameStart, control, linkAddress, userDataLength) {
    // The base constructor made room for three parameter values, but function type and information
    // number sit at indexes 5 and 6. The list is replaced by one of eight, so the link address has
    // to be entered again.
    std::vector<LONG> values(8, NOT_SET);
    values[iec::kLinkAddressValue] = linkAddress;
    SetValues(values);
}

// At least eight parameter values are requested so that indexes 5 and 6 exist: a count of 3
// becomes 8, while 10 stays 10.
CKTExchangeIEC103::CKTExchangeIEC103(const CKTDict& record, int valueCount)
    : CKTExchangeIEC(record, std::max(valueCount, 8)) {
    // An absent key writes NOT_SET to the field and to its parameter value, unlike in Load, where
    // the current number stays.
    SetFunctionType(record.GetOrDefault<LONG>(rk::kAPFunctionType, NOT_SET));
    SetInfoNumber(record.GetOrDefault<LONG>(rk::kAPInfoNum, NOT_SET));
    // The defaults here equal the member initialisers, so a record without these keys gives the
    // same settings as a default exchange. The masks limit the values to one octet, and the fault
    // number to two.
    m_apToo = record.GetOrDefault<int>(rk::kAPTOO, 1) & 0xFF;
    m_apTov = record.GetOrDefault<int>(rk::kAPTOV, 1) & 0xFF;
    m_apFan = record.GetOrDefault<int>(rk::kAPFAN, 0) & 0xFFFF;
    m_apAcc = record.GetOrDefault<int>(rk::kAPACC, 1) & 0xFF;
    if (record.Has(rk::kAPGIN)) m_apGin = record.GetLongVector(rk::kAPGIN);
    if (record.Has(rk::kAPKOD)) m_apKod = record.GetLongVector(rk::kAPKOD);
    if (record.Has(rk::kAPGDD)) m_apGdd = record.GetLongVector(rk::kAPGDD);
    if (record.Has(rk::kAPGID)) m_apGid = record.GetValueVector(rk::kAPGID);
}

CKTExchangeIEC103::CKTExchangeIEC103(const CKTExchangeIEC103& other) : CKTExchangeIEC(other) { Copy103Fields(other); }

CKTExchangeIEC103::~CKTExchangeIEC103() = default;

// Sets the function type and information number fields directly, without parameter values 5 and 6.
// A caller that has not copied the parameter values as well must call the two setters afterwards,
// as CopyObjectsFrom does.
void CKTExchangeIEC103::Copy103Fields(const CKTExchangeIEC103& other) {
    m_apFunctionType = other.m_apFunctionType;
    m_apInfoNum = other.m_apInfoNum;
    m_relativeTime = other.m_relativeTime;
    m_apFan = other.m_apFan;
    m_scanNumber = other.m_scanNumber;
    m_supplementaryInfo = other.m_supplementaryInfo;
    m_returnInfoId = other.m_returnInfoId;
    m_apToo = other.m_apToo;
    m_apTov = other.m_apTov;
    m_apAcc = other.m_apAcc;
    m_apGin = other.m_apGin;
    m_apKod = other.m_apKod;
    m_apGdd = other.m_apGdd;
    m_apGid = other.m_apGid;
    m_replySupplementaryInfo = other.m_replySupplementaryInfo;
    m_replyReturnInfoId = other.m_replyReturnInfoId;
    m_elements = other.m_elements;
}

void CKTExchangeIEC103::Assign(const CKTExchange& other) {
    if (&other == this) return;
    CKTExchangeIEC::Assign(other);
    if (const auto* o = dynamic_cast<const CKTExchangeIEC103*>(&other)) {
        Copy103Fields(*o);
        m_disturbanceValues = o->m_disturbanceValues;
    }
}

void CKTExchangeIEC103::SetFunctionType(LONG fun) {
    m_apFunctionType = fun;
    SetValueAt(kFunctionTypeValue, fun);
}

void CKTExchangeIEC103::SetInfoNumber(LONG inf) {
    m_apInfoNum = inf;
    SetValueAt(kInfoNumberValue, inf);
}

void CKTExchangeIEC103::Save(CKTDict& record) const {
    CKTExchangeIEC::Save(record);
    record.SetInt(rk::kAPFunctionType, m_apFunctionType);
    record.SetInt(rk::kAPInfoNum, m_apInfoNum);
    record.SetInt(rk::kAPTOO, m_apToo);
    record.SetInt(rk::kAPTOV, m_apTov);
    record.SetInt(rk::kAPFAN, m_apFan);
    record.SetInt(rk::kAPACC, m_apAcc);
    if (!m_apGin.empty()) record.SetLongVector(rk::kAPGIN, m_apGin);
    if (!m_apKod.empty()) record.SetLongVector(rk::kAPKOD, m_apKod);
    if (!m_apGdd.empty()) record.SetLongVector(rk::kAPGDD, m_apGdd);
    if (!m_apGid.empty()) record.SetValueVector(rk::kAPGID, m_apGid);
}

void CKTExchangeIEC103::Load(const CKTDict& record) {
    CKTExchangeIEC::Load(record);
    // The current number serves as the default, so a later record without the key does not erase
    // it. The other 103 keys are read by the record constructor.
    SetFunctionType(record.GetOrDefault<LONG>(rk::kAPFunctionType, m_apFunctionType));
    SetInfoNumber(record.GetOrDefault<LONG>(rk::kAPInfoNum, m_apInfoNum));
}

void CKTExchangeIEC103::CopyObjectsFrom(const CKTExchangeIEC& other) {
    CKTExchangeIEC::CopyObjectsFrom(other);
    const auto* o = dynamic_cast<const CKTExchangeIEC103*>(&other);
    if (!o || o == this) return;
    // The base class may have merged this exchange's own bit 7 into the values if the type number
    // falls in the select/execute ranges. Taking the source's values again undoes that, so a 103
    // exchange sends them unchanged.
    m_apObjValue = o->m_apObjValue;
    Copy103Fields(*o);
    // Copy103Fields has already set both fields; the setters are called to bring parameter values
    // 5 and 6 into line with them.
    SetFunctionType(o->m_apFunctionType);
    SetInfoNumber(o->m_apInfoNum);
}

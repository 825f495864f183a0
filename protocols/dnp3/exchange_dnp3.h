// CKTExchangeDNP: the exchange (message definition) of the DNP 3.0 protocols.
// Beside the generic exchange it holds the link control octet, the
// application header, a list of object rows (group, variation, qualifier,
// range, values) and one control relay output block. Base value 0 is the
// link destination, value 1 the link source; NOT_SET takes the protocol's
// default address.
//
// Text forms: in a document the exchange is one "exch_struct" record holding
// the base keys and the DNP keys below; in the exchange templates the element
// lines are followed by an indented line "DNP" and one "DNP" record with the
// DNP keys. Only the first value and the first increment of each row are
// kept in files; a row's quality (flags octet) is attribute 2 of its first
// value, written as "APQuality".
#pragma once

#include <typeinfo>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "core/type_data.h"

namespace dnp3 {

// Keys of the DNP record.
namespace record_keys {
inline constexpr const char* kRecord = "DNP";
inline constexpr const char* kDLFunction = "DLFunction";
inline constexpr const char* kAPFunction = "APFunction";
inline constexpr const char* kAPControl = "APControl";
inline constexpr const char* kAPObject = "APObject";
inline constexpr const char* kAPVariation = "APVariation";
inline constexpr const char* kAPQualifier = "APQualifier";
inline constexpr const char* kAPRange1 = "APRange1";
inline constexpr const char* kAPRange2 = "APRange2";
inline constexpr const char* kAPValue = "APValue";
inline constexpr const char* kAPIncr = "APIncr";
inline constexpr const char* kAPIndex = "APIndex";
inline constexpr const char* kAPQuality = "APQuality";
inline constexpr const char* kAPDOType = "APDOType";
inline constexpr const char* kAPDOCtl = "APDOCtl";
inline constexpr const char* kAPDOCount = "APDOCount";
inline constexpr const char* kAPDOOn = "APDOOn";
inline constexpr const char* kAPDOOff = "APDOOff";
inline constexpr const char* kAPDOStatus = "APDOStatus";
}  // namespace record_keys

// Link control of a new exchange: user data without confirmation.
inline constexpr BYTE kDefaultLinkControl = 4;
// The application function code of an exchange without an application layer.
inline constexpr LONG kNoApplication = 255;
// Relay types of the control block.
enum RelayType : LONG { kBreakerRelay = 0, kLatchingRelay = 1, kMomentaryRelay = 2, kOtherRelay = 3, kNoRelay = 4 };

// The control relay output block that group 12 objects carry.
struct ControlRelayBlock {
    LONG type = 0;  // RelayType
    BYTE control = 0;
    BYTE count = 0;
    DWORD onTime = 0;  // ms
    DWORD offTime = 0;
    BYTE status = 0;
    bool operator==(const ControlRelayBlock&) const = default;
};

using DataRows = std::vector<DataVector>;

// Each row's first value (a default value for an empty row).
DataVector FirstValueOfEachRow(const DataRows& rows);
// One row per value.
DataRows ToSingleValueRows(const DataVector& values);
// One row per number.
LongVector2 ToSingleLongRows(const LongVector& numbers);

// What the exchange properties editor shows and gives back.
struct DnpExchangeProperties {
    CString name;
    double frequency = 2.0;  // seconds
    BOOL display = FALSE;
    BOOL event = FALSE;
    BOOL transmit = FALSE;
    BOOL applicationConfirm = FALSE;
    LONG source = NOT_SET;
    LONG destination = NOT_SET;
    BOOL primary = FALSE;
    BOOL frameCountValid = FALSE;
    LONG linkFunction = 0;
    LONG applicationFunction = kNoApplication;
    LongVector objects, variations, qualifiers, ranges1, ranges2;
    DataVector values;
    DataVector increments;
    LongVector qualities;
    LongVector2 indexes;
    ControlRelayBlock control;
};

}  // namespace dnp3

class CKTExchangeDNP : public CKTExchange {
public:
    // DLFunction 4 (user data, no confirm), no application layer.
    CKTExchangeDNP();
    // A link frame of the link layer: three unset address values (0
    // destination, 1 source), the control octet and the length, and one
    // CONSTANT element.
    CKTExchangeDNP(BYTE control, LONG source, LONG destination, LONG length);
    // The base record keys, then the DNP keys (Load).
    CKTExchangeDNP(const CKTDict& record, int valueCount);
    // The definition; run-time state (received block and values, octets,
    // segment) starts cleared.
    CKTExchangeDNP(const CKTExchangeDNP& other);
    CKTExchangeDNP& operator=(const CKTExchangeDNP&) = delete;
    ~CKTExchangeDNP() override;

    // Another DNP exchange's definition and run-time progress; a plain
    // exchange gives only the base fields.
    void Assign(const CKTExchange& other) override;
    // The base keys and all eighteen DNP keys.
    void Save(CKTDict& record) const override;
    // Element lines up to the indented "DNP" line, then every "DNP" record
    // that follows.
    BOOL ReadElements(CKTStructStream& stream, const std::vector<CString>& keys, const KeywordMap* keywords) override;

    // Reads the DNP keys of a record: absent scalars take their load
    // defaults, absent lists keep the member; values out of an 8-bit field's
    // range keep their low 8 bits.
    void Load(const CKTDict& record);
    // The request content the master runners send: link control, addresses,
    // application control, object rows, values and control block.
    void CopyObjectsFrom(const CKTExchangeDNP& other);

    // ---- the properties editor's view
    dnp3::DnpExchangeProperties GetDnpProperties() const;
    // TRUE when the editor's result differs from the exchange, the control
    // block included.
    BOOL DnpPropertiesDiffer(const dnp3::DnpExchangeProperties& props) const;
    // Stores the result: DIR and FCB of the link control and every bit but
    // CON of the application control are kept; the changed flag is set.
    void ApplyDnpProperties(const dnp3::DnpExchangeProperties& props);

    // ---- members
    BYTE GetDLFunction() const { return m_dlFunction; }
    void SetDLFunction(BYTE control) { m_dlFunction = control; }
    LONG GetDLLength() const { return m_dlLength; }
    void SetDLLength(LONG length) { m_dlLength = length; }
    BYTE GetTPControl() const { return m_tpControl; }
    void SetTPControl(BYTE control) { m_tpControl = control; }
    LONG GetSegmentStart() const { return m_segmentStart; }
    LONG GetSegmentEnd() const { return m_segmentEnd; }
    void SetSegment(LONG start, LONG end) {
        m_segmentStart = start;
        m_segmentEnd = end;
    }
    BYTE GetAPControl() const { return m_apControl; }
    void SetAPControl(BYTE control) { m_apControl = control; }
    LONG GetAPFunction() const { return m_apFunction; }
    void SetAPFunction(LONG function) { m_apFunction = function; }
    LONG GetRequestFunction() const { return m_requestFunction; }
    void SetRequestFunction(LONG function) { m_requestFunction = function; }
    bool HasApplicationLayer() const { return m_apFunction != dnp3::kNoApplication; }

    LongVector& Objects() { return m_apObject; }
    const LongVector& Objects() const { return m_apObject; }
    LongVector& Variations() { return m_apVariation; }
    const LongVector& Variations() const { return m_apVariation; }
    LongVector& Qualifiers() { return m_apQualifier; }
    const LongVector& Qualifiers() const { return m_apQualifier; }
    LongVector& Ranges1() { return m_apRange1; }
    const LongVector& Ranges1() const { return m_apRange1; }
    LongVector& Ranges2() { return m_apRange2; }
    const LongVector& Ranges2() const { return m_apRange2; }
    dnp3::DataRows& Values() { return m_apValue; }
    const dnp3::DataRows& Values() const { return m_apValue; }
    dnp3::DataRows& Increments() { return m_apIncr; }
    const dnp3::DataRows& Increments() const { return m_apIncr; }
    LongVector2& Indexes() { return m_apIndex; }
    const LongVector2& Indexes() const { return m_apIndex; }
    int GetRowCount() const { return static_cast<int>(m_apObject.size()); }

    dnp3::ControlRelayBlock& Control() { return m_control; }
    const dnp3::ControlRelayBlock& Control() const { return m_control; }
    dnp3::ControlRelayBlock& ReceivedControl() { return m_receivedControl; }
    const dnp3::ControlRelayBlock& ReceivedControl() const { return m_receivedControl; }

    LONG GetNextObject() const { return m_nextObject; }
    void SetNextObject(LONG row) { m_nextObject = row; }
    LONG GetObjectsSent() const { return m_objectsSent; }
    void SetObjectsSent(LONG count) { m_objectsSent = count; }

    LongVector& RxObjects() { return m_rxObject; }
    LongVector& RxVariations() { return m_rxVariation; }
    LongVector& RxQualifiers() { return m_rxQualifier; }
    LongVector& RxRanges1() { return m_rxRange1; }
    LongVector& RxRanges2() { return m_rxRange2; }
    DataVector& RxValues() { return m_rxValue; }
    LongVector2& RxIndexes() { return m_rxIndex; }
    const LongVector& RxObjects() const { return m_rxObject; }

    LongVector& Octets() { return m_octets; }
    const LongVector& Octets() const { return m_octets; }
    void AddOctet(BYTE octet) { m_octets.push_back(octet); }

private:
    void CopyRows(const CKTExchangeDNP& other);

    BYTE m_dlFunction = dnp3::kDefaultLinkControl;
    LONG m_dlLength = 0;
    BYTE m_tpControl = 0;
    LONG m_segmentStart = 0;
    LONG m_segmentEnd = 0;
    BYTE m_apControl = 0;
    LONG m_apFunction = dnp3::kNoApplication;
    LONG m_requestFunction = dnp3::kNoApplication;
    LongVector m_apObject, m_apVariation, m_apQualifier, m_apRange1, m_apRange2;
    dnp3::DataRows m_apValue;
    dnp3::DataRows m_apIncr;
    LongVector2 m_apIndex;
    dnp3::ControlRelayBlock m_control;
    dnp3::ControlRelayBlock m_receivedControl;
    LONG m_nextObject = 0;
    LONG m_objectsSent = 0;
    LongVector m_rxObject, m_rxVariation, m_rxQualifier, m_rxRange1, m_rxRange2;
    DataVector m_rxValue;
    LongVector2 m_rxIndex;
    LongVector m_octets;
};

// The exchange as this class, or null, as dynamic_cast gives it; the class
// itself (every exchange of a DNP3 list) is known by its type alone, which
// costs a fraction of the cast: matching asks it of every exchange for every
// frame.
inline const CKTExchangeDNP* AsDnpExchange(const CKTExchange* exchange) {
    if (!exchange) return nullptr;
    if (typeid(*exchange) == typeid(CKTExchangeDNP)) return static_cast<const CKTExchangeDNP*>(exchange);
    return dynamic_cast<const CKTExchangeDNP*>(exchange);
}
inline CKTExchangeDNP* AsDnpExchange(CKTExchange* exchange) {
    return const_cast<CKTExchangeDNP*>(AsDnpExchange(static_cast<const CKTExchange*>(exchange)));
}

#include "protocols/dnp3/exchange_dnp3.h"

#include "core/exchange_element.h"
#include "core/struct_stream.h"
#include "protocols/dnp3/dnp3_link.h"

namespace dnp3 {

DataVector FirstValueOfEachRow(const DataRows& rows) {
    DataVector out;
    out.reserve(rows.size());
    for (const DataVector& row : rows) out.push_back(row.empty() ? CQorTypeData() : row.front());
    return out;
}

DataRows ToSingleValueRows(const DataVector& values) {
    DataRows rows;
    rows.reserve(values.size());
    for (const CQorTypeData& v : values) rows.push_back(DataVector{v});
    return rows;
}

LongVector2 ToSingleLongRows(const LongVector& numbers) {
    LongVector2 rows;
    rows.reserve(numbers.size());
    for (LONG n : numbers) rows.push_back(LongVector{n});
    return rows;
}

}  // namespace dnp3

namespace {

namespace rk = dnp3::record_keys;

BYTE Low8(int value) { return static_cast<BYTE>(value & 0xFF); }

LongVector QualitiesOf(const dnp3::DataRows& rows) {
    LongVector out;
    out.reserve(rows.size());
    for (const DataVector& row : rows)
        out.push_back(row.empty() ? 0 : static_cast<LONG>(static_cast<DWORD>(row.front().GetAttribute2())));
    return out;
}

// The values with quality i as attribute 2 of value i, where both exist.
DataVector WithQualities(DataVector values, const LongVector& qualities) {
    for (size_t i = 0; i < values.size() && i < qualities.size(); ++i)
        values[i].SetAttribute2(static_cast<LONGLONG>(qualities[i]));
    return values;
}

// Values compared as the editor shows them: value text and quality.
bool SameValues(const DataVector& a, const DataVector& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].GetType() != b[i].GetType() || a[i].GetText() != b[i].GetText() || a[i].GetValue() != b[i].GetValue())
            return false;
    return true;
}

}  // namespace

CKTExchangeDNP::CKTExchangeDNP() = default;

CKTExchangeDNP::CKTExchangeDNP(BYTE control, LONG source, LONG destination, LONG length) : CKTExchange(3) {
    SetValueAt(0, destination);
    SetValueAt(1, source);
    m_dlLength = length;
    m_dlFunction = control;
    AddElement(CKTExchangeElement(1, ET_CONSTANT, CQorTypeData(3, 32, TD_SIGNED), CQorTypeData(), 0, 0, 0));
}

CKTExchangeDNP::CKTExchangeDNP(const CKTDict& record, int valueCount) : CKTExchange(record, valueCount) {
    Load(record);
}

CKTExchangeDNP::CKTExchangeDNP(const CKTExchangeDNP& other)
    : CKTExchange(other),
      m_dlFunction(other.m_dlFunction),
      m_dlLength(other.m_dlLength),
      m_tpControl(other.m_tpControl),
      m_apControl(other.m_apControl),
      m_apFunction(other.m_apFunction),
      m_requestFunction(other.m_requestFunction),
      m_nextObject(other.m_nextObject),
      m_objectsSent(other.m_objectsSent) {
    CopyRows(other);
    m_rxObject = other.m_rxObject;
    m_rxVariation = other.m_rxVariation;
    m_rxQualifier = other.m_rxQualifier;
    m_rxRange1 = other.m_rxRange1;
    m_rxRange2 = other.m_rxRange2;
}

CKTExchangeDNP::~CKTExchangeDNP() = default;

void CKTExchangeDNP::CopyRows(const CKTExchangeDNP& other) {
    m_apObject = other.m_apObject;
    m_apVariation = other.m_apVariation;
    m_apQualifier = other.m_apQualifier;
    m_apRange1 = other.m_apRange1;
    m_apRange2 = other.m_apRange2;
    m_apValue = other.m_apValue;
    m_apIncr = other.m_apIncr;
    m_apIndex = other.m_apIndex;
    m_control = other.m_control;
}

void CKTExchangeDNP::Assign(const CKTExchange& other) {
    if (&other == this) return;
    CKTExchange::Assign(other);
    const auto* dnp = dynamic_cast<const CKTExchangeDNP*>(&other);
    if (!dnp) return;
    m_dlFunction = dnp->m_dlFunction;
    m_dlLength = dnp->m_dlLength;
    m_tpControl = dnp->m_tpControl;
    m_apFunction = dnp->m_apFunction;
    m_requestFunction = dnp->m_requestFunction;
    m_apControl = dnp->m_apControl;
    CopyRows(*dnp);
    m_rxObject = dnp->m_rxObject;
    m_rxVariation = dnp->m_rxVariation;
    m_rxQualifier = dnp->m_rxQualifier;
    m_rxRange1 = dnp->m_rxRange1;
    m_rxRange2 = dnp->m_rxRange2;
    m_nextObject = dnp->m_nextObject;
    m_objectsSent = dnp->m_objectsSent;
}

void CKTExchangeDNP::CopyObjectsFrom(const CKTExchangeDNP& other) {
    if (&other == this) return;
    m_dlFunction = other.m_dlFunction;
    m_values = other.m_values;
    m_apControl = other.m_apControl;
    CopyRows(other);
}

void CKTExchangeDNP::Save(CKTDict& record) const {
    CKTExchange::Save(record);
    record.SetInt(rk::kDLFunction, m_dlFunction);
    record.SetInt(rk::kAPFunction, m_apFunction);
    record.SetInt(rk::kAPControl, m_apControl);
    record.SetLongVector(rk::kAPObject, m_apObject);
    record.SetLongVector(rk::kAPVariation, m_apVariation);
    record.SetLongVector(rk::kAPQualifier, m_apQualifier);
    record.SetLongVector(rk::kAPRange1, m_apRange1);
    record.SetLongVector(rk::kAPRange2, m_apRange2);
    record.SetValueVector(rk::kAPValue, dnp3::FirstValueOfEachRow(m_apValue));
    record.SetValueVector(rk::kAPIncr, dnp3::FirstValueOfEachRow(m_apIncr));
    record.SetLongVector2(rk::kAPIndex, m_apIndex);
    record.SetLongVector(rk::kAPQuality, QualitiesOf(m_apValue));
    record.SetInt(rk::kAPDOType, m_control.type);
    record.SetInt(rk::kAPDOCtl, m_control.control);
    record.SetInt(rk::kAPDOCount, m_control.count);
    record.SetInt(rk::kAPDOOn, static_cast<int>(m_control.onTime));
    record.SetInt(rk::kAPDOOff, static_cast<int>(m_control.offTime));
    record.SetInt(rk::kAPDOStatus, m_control.status);
}

void CKTExchangeDNP::Load(const CKTDict& record) {
    m_dlFunction = Low8(record.GetOrDefault<int>(rk::kDLFunction, 0));
    m_apFunction = record.GetOrDefault<LONG>(rk::kAPFunction, dnp3::kNoApplication);
    m_apControl = Low8(record.GetOrDefault<int>(rk::kAPControl, 0));
    const std::pair<const char*, LongVector*> rowLists[] = {{rk::kAPObject, &m_apObject},
                                                            {rk::kAPVariation, &m_apVariation},
                                                            {rk::kAPQualifier, &m_apQualifier},
                                                            {rk::kAPRange1, &m_apRange1},
                                                            {rk::kAPRange2, &m_apRange2}};
    for (const auto& [key, member] : rowLists)
        if (record.Has(key)) *member = record.GetLongVector(key);
    if (record.Has(rk::kAPValue)) m_apValue = dnp3::ToSingleValueRows(record.GetValueVector(rk::kAPValue));
    if (record.Has(rk::kAPIncr)) m_apIncr = dnp3::ToSingleValueRows(record.GetValueVector(rk::kAPIncr));
    if (record.Has(rk::kAPIndex)) m_apIndex = record.GetLongVector2(rk::kAPIndex);
    if (record.Has(rk::kAPQuality)) {
        const LongVector2 qualities = dnp3::ToSingleLongRows(record.GetLongVector(rk::kAPQuality));
        for (size_t r = 0; r < qualities.size(); ++r) {
            if (m_apValue.size() <= r) m_apValue.resize(r + 1);
            DataVector& row = m_apValue[r];
            for (size_t i = 0; i < qualities[r].size(); ++i) {
                if (row.size() <= i) row.resize(i + 1, CQorTypeData(0, 32, TD_SIGNED));
                row[i].SetAttribute2(static_cast<LONGLONG>(qualities[r][i]));
            }
        }
    }
    m_control.type = record.GetOrDefault<LONG>(rk::kAPDOType, dnp3::kNoRelay);
    m_control.control = Low8(record.GetOrDefault<int>(rk::kAPDOCtl, 0));
    m_control.count = Low8(record.GetOrDefault<int>(rk::kAPDOCount, 0));
    m_control.onTime = static_cast<DWORD>(record.GetOrDefault<int>(rk::kAPDOOn, 0));
    m_control.offTime = static_cast<DWORD>(record.GetOrDefault<int>(rk::kAPDOOff, 0));
    m_control.status = Low8(record.GetOrDefault<int>(rk::kAPDOStatus, 0));
}

BOOL CKTExchangeDNP::ReadElements(CKTStructStream& stream, const std::vector<CString>& keys,
                                  const KeywordMap* keywords) {
    const CString stop(rk::kRecord);
    CKTDict line;
    while (stream.ReadTokenLine(keys, line, keywords, &stop)) {
        AddElement(CKTExchangeElement(line));
        line.Clear();
    }
    for (CKTDict record; stream.ReadNextRecord(stop, record, nullptr); record.Clear()) Load(record);
    return TRUE;
}

dnp3::DnpExchangeProperties CKTExchangeDNP::GetDnpProperties() const {
    dnp3::DnpExchangeProperties p;
    p.name = m_name;
    p.frequency = m_period / 1000.0;
    p.display = m_display;
    p.event = IsEvent();
    p.transmit = m_transmit;
    p.applicationConfirm = (m_apControl & dnp3::kApCon) ? TRUE : FALSE;
    p.source = GetValueAt(1);
    p.destination = GetValueAt(0);
    p.primary = (m_dlFunction & dnp3::kCtlPrm) ? TRUE : FALSE;
    p.frameCountValid = (m_dlFunction & dnp3::kCtlFcv) ? TRUE : FALSE;
    p.linkFunction = m_dlFunction & dnp3::kCtlFunction;
    p.applicationFunction = m_apFunction;
    p.objects = m_apObject;
    p.variations = m_apVariation;
    p.qualifiers = m_apQualifier;
    p.ranges1 = m_apRange1;
    p.ranges2 = m_apRange2;
    p.values = dnp3::FirstValueOfEachRow(m_apValue);
    p.increments = dnp3::FirstValueOfEachRow(m_apIncr);
    p.qualities = QualitiesOf(m_apValue);
    p.indexes = m_apIndex;
    p.control = m_control;
    return p;
}

BOOL CKTExchangeDNP::DnpPropertiesDiffer(const dnp3::DnpExchangeProperties& p) const {
    const dnp3::DnpExchangeProperties now = GetDnpProperties();
    const bool same =
        p.name == now.name && FrequencyToPeriod(p.frequency) == m_period &&
        (p.applicationConfirm != 0) == (now.applicationConfirm != 0) && (p.event != 0) == (now.event != 0) &&
        (p.transmit != 0) == (now.transmit != 0) && (p.display != 0) == (now.display != 0) && p.source == now.source &&
        p.destination == now.destination && p.applicationFunction == now.applicationFunction &&
        p.objects == now.objects && p.variations == now.variations && p.qualifiers == now.qualifiers &&
        p.ranges1 == now.ranges1 && p.ranges2 == now.ranges2 && SameValues(p.values, now.values) &&
        SameValues(p.increments, now.increments) && p.qualities == now.qualities && p.indexes == now.indexes &&
        (p.primary != 0) == (now.primary != 0) && (p.frameCountValid != 0) == (now.frameCountValid != 0) &&
        (p.linkFunction & dnp3::kCtlFunction) == now.linkFunction && p.control == now.control;
    return same ? FALSE : TRUE;
}

void CKTExchangeDNP::ApplyDnpProperties(const dnp3::DnpExchangeProperties& p) {
    m_name = p.name;
    m_period = FrequencyToPeriod(p.frequency);
    SetDisplay(p.display);
    SetEventFlag(p.event);
    SetTransmit(p.transmit);
    m_apControl = static_cast<BYTE>((m_apControl & ~dnp3::kApCon) | (p.applicationConfirm ? dnp3::kApCon : 0));
    SetValueAt(1, p.source);
    SetValueAt(0, p.destination);
    m_dlFunction =
        static_cast<BYTE>((m_dlFunction & (dnp3::kCtlDir | dnp3::kCtlFcb)) | (p.primary ? dnp3::kCtlPrm : 0) |
                          (p.frameCountValid ? dnp3::kCtlFcv : 0) | (p.linkFunction & dnp3::kCtlFunction));
    m_apFunction = p.applicationFunction;
    m_apObject = p.objects;
    m_apVariation = p.variations;
    m_apQualifier = p.qualifiers;
    m_apRange1 = p.ranges1;
    m_apRange2 = p.ranges2;
    m_apValue = dnp3::ToSingleValueRows(WithQualities(p.values, p.qualities));
    m_apIncr = dnp3::ToSingleValueRows(p.increments);
    m_apIndex = p.indexes;
    m_control = p.control;
    m_changed = TRUE;
}

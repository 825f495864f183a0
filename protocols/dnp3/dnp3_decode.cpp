// Frame decoding of the DNP 3.0 protocols: the link header, the transport
// octet, the application header and the object loop, octet by octet, so that
// a fragment is followed from one segment (one frame) to the next.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "protocols/dnp3/exchange_dnp3.h"
#include "protocols/dnp3/protocol_dnp3.h"

namespace {

using State = int;  // DecodeState::Loop, as an int for the switch below

constexpr DWORD kCharacterErrors = CEF_PARITY | CEF_FRAMING;
// Octets that DecodeFrame gathers at most: one whole frame.
constexpr size_t kMaxOctets = dnp3::kMaxFrameOctets;
constexpr size_t kReservedValues = 32;  // values a frame is given room for before its first
// The IIN bits the decoder itself changes.
constexpr WORD kIinAllStations = 0x0001;
constexpr WORD kIinNeedTime = 0x0010;
// Display words.
constexpr LONG kNewLine = 0x10000;

LONG Lo32(ULONGLONG v) { return static_cast<LONG>(static_cast<DWORD>(v)); }

ULONGLONG LittleEndian(const uint8_t* at, int octets) {
    ULONGLONG v = 0;
    for (int i = octets - 1; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// An object's number as the layout gives it.
CQorTypeData Number(const uint8_t* at, int octets, dnp3::NumberKind kind) {
    const ULONGLONG raw = LittleEndian(at, octets);
    switch (kind) {
    case dnp3::NumberKind::Float: {
        CQorTypeData v(0LL, octets * 8, TD_DOUBLE);
        if (octets == 4)
            v = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
        else
            v = std::bit_cast<double>(raw);
        return v;
    }
    case dnp3::NumberKind::Signed: {
        const int shift = 64 - octets * 8;
        const LONGLONG value = static_cast<LONGLONG>(raw << shift) >> shift;
        return CQorTypeData(value, octets * 8, TD_SIGNED);
    }
    default: return CQorTypeData(static_cast<LONGLONG>(raw), octets * 8, TD_UNSIGNED);
    }
}

PointKey Key(LONG type, LONG number) {
    PointKey key;
    key.part[PointKey::PointType] = type;
    key.part[PointKey::PointNumber] = number;
    return key;
}

}  // namespace

// ---- one frame ------------------------------------------------------------------------------

class CProtocolAsynchDNP::FrameDecoder {
public:
    FrameDecoder(CProtocolAsynchDNP& p, CKTMessage& message, DWORD& errorFlags)
        : m_p(p), m_flow(&p.m_noFlow), m_s(&p.m_noFlow.decode), m_message(message), m_errorFlags(errorFlags) {}

    // The direction and stations the frame's user data belongs to, and the
    // outstation its points are of.
    void Use(Flow& flow, LONG rtu) {
        m_flow = &flow;
        m_s = &flow.decode;
        m_rtu = rtu;
    }

    // One octet of the frame: a span linked to the value that comes next.
    void Span(const ReceivedWord& w, DWORD flags = 0, bool linked = true) {
        m_message.AddSpan(static_cast<int>(static_cast<DWORD>(w.raw)),
                          static_cast<int>(static_cast<DWORD>(w.raw >> 32)), static_cast<int>(w.errorFlags | flags),
                          static_cast<int>(m_message.GetValueCount()), linked ? 1 : 0, FALSE);
    }
    int Spans() const { return static_cast<int>(m_message.GetSpanCount()); }

    void Record(int kind, CQorTypeData value, const PointKey& key, LONG display, int firstSpan, int count) {
        firstSpan = std::max(0, firstSpan);
        m_message.AppendValue(kind, display, std::move(value), key, firstSpan,
                              std::max(0, std::min(count, Spans() - firstSpan)));
    }
    // A header field of the octets just read.
    // Ranges and counts are unsigned, up to 32 bits.
    void RecordHeader(LONG code, ULONGLONG value, int octets, LONG display = DSP_DECIMAL) {
        Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(value & 0xFFFFFFFFu), 32, TD_UNSIGNED), Key(NOT_SET, code),
               display, Spans() - octets, octets);
    }
    // An object's value from the object's first octet (its prefix's) on.
    void RecordObject(int kind, CQorTypeData value, const PointKey& key) {
        Record(kind, std::move(value), key, m_s->display, m_objectFirstSpan, Spans() - m_objectFirstSpan);
        m_s->display = DSP_DEFAULT;
    }

    // The user data after the transport octet.
    void BeginFragment() {
        m_s->loop = DecodeState::Header;
        m_s->headerOctets = 0;
        // Emptied, not replaced: the rows keep their room from fragment to
        // fragment.
        m_s->rows.Clear();
        m_s->headerIndexes.clear();
        m_s->object.clear();
        m_s->objectsDecoded = 0;
    }
    void StartFrameData() {
        m_objectFirstSpan = Spans();
        std::fill(m_s->objectSpans.begin(), m_s->objectSpans.end(), -1);
    }

    void Octet(uint8_t o) {
        switch (m_s->loop) {
        case DecodeState::Header: HeaderOctet(o); break;
        case DecodeState::Prefix: PrefixOctet(o); break;
        case DecodeState::Object: ObjectOctet(o); break;
        case DecodeState::Skip: Skip(o); break;
        default: break;
        }
        if (m_s->loop == DecodeState::HeaderDone) CloseHeader();
    }
    // The octets of one block (no CRC among them), each after its span, as
    // Octet takes them one by one; the octets of a fixed-size object go in
    // together, the object loop's tests made once for them.
    void Octets(const uint8_t* octets, const ReceivedWord* words, size_t count) {
        size_t i = 0;
        while (i < count) {
            if (m_s->loop != DecodeState::Object || !FixedSizeObject()) {
                m_errorFlags |= words[i].errorFlags & kCharacterErrors;
                Span(words[i]);
                Octet(octets[i]);
                ++i;
                continue;
            }
            std::vector<uint8_t>& object = m_s->object;
            const size_t n = std::min(count - i, static_cast<size_t>(m_s->objectSize) - object.size());
            if (object.empty() && m_s->prefixOctets == 0) m_objectFirstSpan = Spans();
            for (size_t j = i; j < i + n; ++j) {
                m_errorFlags |= words[j].errorFlags & kCharacterErrors;
                Span(words[j]);
            }
            object.insert(object.end(), octets + i, octets + i + n);
            i += n;
            if (static_cast<int>(object.size()) < m_s->objectSize) continue;  // it goes on in the next block
            ObjectComplete();
            if (m_s->loop == DecodeState::HeaderDone) CloseHeader();
        }
    }
    // Octets that could not be read as objects: one value at the end of the
    // frame, whatever follows.
    void Skip(uint8_t o) {
        if (m_raw.empty()) m_rawFirstSpan = Spans() - 1;
        m_raw.push_back(o);
    }
    void SkipRest(bool error) {
        m_s->loop = DecodeState::Skip;
        if (error) m_errorFlags |= CEF_INCOMPLETE;
    }
    // Whether a header or its objects were still being read: a fragment
    // that ends here was cut short.
    bool ObjectsOpen() const {
        return m_s->loop == DecodeState::Prefix || m_s->loop == DecodeState::Object ||
               (m_s->loop == DecodeState::Header && m_s->headerOctets > 0);
    }
    void Finish() {
        if (m_raw.empty()) return;
        CQorTypeData bytes(0LL, 8, TD_BYTES);
        bytes.SetBytes(m_raw);
        Record(ET_DATA, bytes, Key(kMarkRaw, Lo32(m_s->group << 16 | m_s->variation)), DSP_HEX, m_rawFirstSpan,
               Spans() - m_rawFirstSpan);
        m_raw.clear();
    }

private:
    int Function() const { return m_flow->apFunction; }
    bool Done() const { return m_s->index > m_s->stop; }

    void AppendRow(ULONGLONG range1, ULONGLONG range2) {
        ObjectRows& r = m_s->rows;
        r.groups.push_back(m_s->group);
        r.variations.push_back(m_s->variation);
        r.qualifiers.push_back(m_s->qualifier);
        r.ranges1.push_back(Lo32(range1));
        r.ranges2.push_back(Lo32(range2));
    }
    void CloseHeader() {
        m_s->rows.indexes.push_back(m_s->headerIndexes);
        m_s->headerIndexes.clear();
        m_s->headerOctets = 0;
        m_s->loop = DecodeState::Header;
    }

    void HeaderOctet(uint8_t o) {
        const int seen = m_s->headerOctets++;
        if (seen == 0) {
            m_s->group = o;
            RecordHeader(kValueGroup, o, 1, kNewLine | DSP_DECIMAL);
            m_s->display = kNewLine;
            return;
        }
        if (seen == 1) {
            // A header its function cannot carry marks the frame.
            if (!dnp3::HeaderFitsFunction(Function(), m_s->group)) m_errorFlags |= CEF_INCOMPLETE;
            m_s->variation = o;
            m_s->layout = dnp3::LayoutOf(m_s->group, m_s->variation);
            RecordHeader(kValueVariation, o, 1);
            return;
        }
        const int range = dnp3::RangeOctets(m_s->qualifier);
        if (seen == 2) {
            m_s->qualifier = o;
            RecordHeader(kValueQualifier, o, 1);
            m_s->number = 0;
            m_s->numberOctets = 0;
            if (dnp3::IsReservedRange(o)) {
                // A range code with no meaning: where the header ends, and
                // so what follows, cannot be told.
                AppendRow(0, 0);
                SkipRest(true);
                return;
            }
            if (dnp3::RangeOctets(o) == 0) {
                // All objects: nothing more belongs to this header.
                AppendRow(0, 0);
                m_s->loop = DecodeState::HeaderDone;
            }
            return;
        }
        m_s->number |= static_cast<ULONGLONG>(o) << (8 * m_s->numberOctets);
        if (++m_s->numberOctets < range) return;
        const ULONGLONG number = m_s->number;
        m_s->number = 0;
        m_s->numberOctets = 0;
        if (dnp3::IsStartStop(m_s->qualifier)) {
            if (seen + 1 == 3 + range) {
                m_s->start = number;
                m_s->index = number;
                RecordHeader(kValueStart, number, range);
                return;
            }
            m_s->stop = number;
            RecordHeader(kValueStop, number, range);
            AppendRow(m_s->start, number);
            if (m_s->start > number) {
                // No object lies between them: the rest of the fragment
                // cannot be read.
                SkipRest(true);
                return;
            }
        } else {
            m_s->index = 0;
            m_s->stop = number - 1;
            Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(number & 0xFFFFFFFFu), 32, TD_UNSIGNED),
                   Key(NOT_SET, kValueCount), DSP_DECIMAL, Spans() - range, range);
            AppendRow(number, 0);
            if (number == 0) {
                m_s->loop = DecodeState::HeaderDone;
                return;
            }
        }
        BeginObjects();
    }

    void BeginObjects() {
        const bool prefixed = dnp3::PrefixOctets(m_s->qualifier) > 0;
        if (!prefixed && dnp3::RequestCarriesNoData(Function())) {
            m_s->loop = DecodeState::HeaderDone;
            return;
        }
        BeginObject();
    }
    void BeginObject() {
        m_s->object.clear();
        m_s->objectSpans.clear();
        m_s->prefixOctets = 0;
        m_s->prefixValue = Lo32(m_s->index);
        m_s->objectSize = m_s->layout.size;
        m_objectFirstSpan = Spans();
        m_s->loop = dnp3::PrefixOctets(m_s->qualifier) > 0 ? DecodeState::Prefix : DecodeState::Object;
    }
    void ObjectDone() {
        ++m_s->objectsDecoded;
        if (Done())
            m_s->loop = DecodeState::HeaderDone;
        else
            BeginObject();
    }

    void PrefixOctet(uint8_t o) {
        const int octets = dnp3::PrefixOctets(m_s->qualifier);
        if (m_s->numberOctets == 0) m_objectFirstSpan = Spans() - 1;
        m_s->number |= static_cast<ULONGLONG>(o) << (8 * m_s->numberOctets);
        if (++m_s->numberOctets < octets) return;
        const ULONGLONG value = m_s->number;
        m_s->number = 0;
        m_s->numberOctets = 0;
        m_s->prefixOctets = octets;
        m_s->prefixValue = Lo32(value);
        m_s->headerIndexes.push_back(Lo32(value));
        if (dnp3::HasIndexPrefix(m_s->qualifier) && dnp3::RequestCarriesIndexesOnly(Function())) {
            Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(Lo32(value)), 32, TD_SIGNED),
                   Key(kMarkHeader, kValueIndex), DSP_DEFAULT, Spans() - octets, octets);
            ++m_s->index;
            if (Done())
                m_s->loop = DecodeState::HeaderDone;
            else
                BeginObject();
            return;
        }
        if (dnp3::HasSizePrefix(m_s->qualifier)) {
            Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(Lo32(value)), 32, TD_SIGNED),
                   Key(kMarkHeader, kValueSize), DSP_DEFAULT, Spans() - octets, octets);
            // The object is as long as its prefix says, whatever its layout.
            m_s->objectSize = static_cast<int>(std::min<ULONGLONG>(value, 0x7FFFFFFF));
            m_s->sized = true;
            m_s->loop = DecodeState::Object;
            if (m_s->objectSize == 0) SizedObject();
            return;
        }
        m_s->loop = DecodeState::Object;
    }

    LONG Point() const { return dnp3::HasIndexPrefix(m_s->qualifier) ? m_s->prefixValue : Lo32(m_s->index); }

    void ObjectOctet(uint8_t o) {
        if (m_s->object.empty() && m_s->prefixOctets == 0) m_objectFirstSpan = Spans() - 1;
        const dnp3::ObjectLayout& layout = m_s->layout;
        if (m_s->sized) {
            Take(o);
            if (static_cast<int>(m_s->object.size()) >= m_s->objectSize) SizedObject();
            return;
        }
        if (PlainLayout()) {
            Take(o);
            if (static_cast<int>(m_s->object.size()) >= m_s->objectSize) ObjectComplete();
            return;
        }
        switch (layout.form) {
        case dnp3::ObjectForm::Attribute:
        case dnp3::ObjectForm::FileId:
            // Sized by their own length fields.
            Take(o);
            if (layout.form == dnp3::ObjectForm::Attribute && m_s->object.size() == 2)
                m_s->objectSize = 2 + m_s->object[1];
            if (layout.form == dnp3::ObjectForm::FileId && m_s->object.size() == dnp3::kFileIdFixedOctets)
                m_s->objectSize = dnp3::kFileIdFixedOctets + static_cast<int>(LittleEndian(m_s->object.data(), 2));
            if (static_cast<int>(m_s->object.size()) >= m_s->objectSize) ObjectComplete();
            return;
        case dnp3::ObjectForm::FreeFormat:
        case dnp3::ObjectForm::Auth:
            // Without a size prefix only the fixed ones (PlainLayout) have a
            // size.
            m_s->loop = DecodeState::Skip;
            Skip(o);
            return;
        case dnp3::ObjectForm::Unknown:
            // No layout: what is left of the fragment is kept as it came.
            m_s->loop = DecodeState::Skip;
            Skip(o);
            return;
        case dnp3::ObjectForm::Stream:
            RecordObject(ET_DATA, CQorTypeData(static_cast<LONGLONG>(o), 16, TD_UNSIGNED),
                         Key(m_s->group == 82 ? kMarkProfile : kMarkRegistration, 0));
            m_objectFirstSpan = Spans();
            return;
        case dnp3::ObjectForm::Storage: StorageOctet(o); return;
        default: return;  // the plain layouts, above
        }
    }
    // The object's octets are all there: its values, then the next object.
    void ObjectComplete() {
        DecodeObject(m_s->layout);
        m_s->object.clear();
        m_s->objectSpans.clear();
        ObjectDone();
    }
    // Whether the object being read is as long as its layout says (and no
    // size prefix says otherwise) and not all there yet: its octets take no
    // test of their own.
    bool FixedSizeObject() const {
        return !m_s->sized && PlainLayout() && m_s->objectSize > static_cast<int>(m_s->object.size());
    }
    // A layout whose objects are as long as it says, read whole and then
    // decoded: all but those sized by their own fields, those read octet by
    // octet and those without a size.
    bool PlainLayout() const {
        switch (m_s->layout.form) {
        case dnp3::ObjectForm::Attribute:
        case dnp3::ObjectForm::FileId:
        case dnp3::ObjectForm::Unknown:
        case dnp3::ObjectForm::Stream:
        case dnp3::ObjectForm::Storage: return false;
        case dnp3::ObjectForm::FreeFormat:
        case dnp3::ObjectForm::Auth: return m_s->layout.size > 0;
        default: return true;
        }
    }
    void Take(uint8_t o) {
        m_s->object.push_back(o);
        // Only objects recorded field by field need the span of each octet.
        if (m_s->layout.form == dnp3::ObjectForm::FileId) m_s->objectSpans.push_back(Spans() - 1);
    }
    // The spans of octets [at, at + octets) of the object: first and count.
    std::pair<int, int> FieldSpans(size_t at, size_t octets) const {
        const auto& spans = m_s->objectSpans;
        if (octets == 0 || at >= spans.size()) return {Spans(), 0};
        const size_t last = std::min(spans.size(), at + octets) - 1;
        size_t first = at;
        while (first < last && spans[first] < 0) ++first;
        if (spans[last] < 0) return {0, 0};
        if (spans[first] < 0) return {spans[last], 1};
        return {spans[first], spans[last] - spans[first] + 1};
    }
    void RecordField(const CQorTypeData& value, LONG type, LONG number, size_t at, size_t octets,
                     LONG display = DSP_DEFAULT) {
        const auto [first, count] = FieldSpans(at, octets);
        Record(ET_DATA, value, Key(type, number), display | (m_s->display & kNewLine), first, count);
        m_s->display = DSP_DEFAULT;
    }

    // An object after a size prefix: its layout when the size fits it, else
    // its octets as they came.
    void SizedObject() {
        const dnp3::ObjectLayout& layout = m_s->layout;
        m_s->sized = false;
        const bool variable = layout.form == dnp3::ObjectForm::Attribute || layout.form == dnp3::ObjectForm::FileId ||
                              layout.form == dnp3::ObjectForm::FreeFormat ||
                              (layout.form == dnp3::ObjectForm::Auth && layout.size == 0);
        if (variable || (layout.form != dnp3::ObjectForm::Unknown && layout.form != dnp3::ObjectForm::Stream &&
                         layout.form != dnp3::ObjectForm::Storage && layout.size == m_s->objectSize)) {
            DecodeObject(layout);
        } else {
            CQorTypeData bytes(0LL, 8, TD_BYTES);
            bytes.SetBytes(m_s->object);
            RecordObject(ET_DATA, bytes, Key(kMarkRaw, Lo32(m_s->group << 16 | m_s->variation)));
            ++m_s->index;
        }
        m_s->object.clear();
        m_s->objectSpans.clear();
        ObjectDone();
    }

    void StorageOctet(uint8_t o) {
        static constexpr int kOctets[] = {2, 1, 1};
        static constexpr LONG kFields[] = {kStorageStatus, kStorageGroup, kStorageVariation};
        m_s->object.push_back(o);
        const int field = m_s->storageField;
        if (static_cast<int>(m_s->object.size()) < kOctets[field]) return;
        RecordObject(ET_DATA,
                     CQorTypeData(static_cast<LONGLONG>(LittleEndian(m_s->object.data(), kOctets[field])),
                                  8 * kOctets[field], TD_UNSIGNED),
                     Key(kMarkStorage, kFields[field]));
        m_s->object.clear();
        m_s->storageField = (field + 1) % 3;
        m_objectFirstSpan = Spans();
    }

    // The time of octets [at, at + octets): absolute, or relative to the CTO.
    CQorDateTime TimeAt(int at, int octets) const {
        const ULONGLONG t = LittleEndian(m_s->object.data() + at, octets);
        return DnpTimeToDateTime(octets == 2 ? m_s->cto + t : t);
    }

    // Packed bits: the points left in the header, up to a whole octet, or one
    // point after an index prefix.
    DWORD PackedPoints(DWORD perOctet) const {
        if (dnp3::PrefixOctets(m_s->qualifier) > 0) return 1;
        return static_cast<DWORD>(std::min<ULONGLONG>(m_s->stop - m_s->index + 1, perOctet));
    }

    void DecodeObject(const dnp3::ObjectLayout& layout) {
        const uint8_t* o = m_s->object.data();
        const LONG point = Point();
        switch (layout.form) {
        case dnp3::ObjectForm::Packed1:
        case dnp3::ObjectForm::Packed2: {
            const bool two = layout.form == dnp3::ObjectForm::Packed2;
            const DWORD n = PackedPoints(two ? 4 : 8);
            RecordObject(layout.element,
                         CQorTypeData(static_cast<LONGLONG>(o[0]), static_cast<int>(two ? 2 * n : n), TD_BITS),
                         PointOf(layout.pointType, point));
            m_s->index += n;
            return;
        }
        case dnp3::ObjectForm::Indications: {
            const DWORD n = PackedPoints(8);
            CQorTypeData value(static_cast<LONGLONG>(o[0]), static_cast<int>(n), TD_UNSIGNED);
            m_s->display = (m_s->display & kNewLine) | DSP_HEX;
            RecordObject(ET_DATA, std::move(value), Key(kMarkIin, 0));
            if (Function() == 2) {
                for (DWORD k = 0; k < n; ++k) {
                    const ULONGLONG bit = (m_s->index + k) % 32;
                    if (bit >= 16) continue;
                    const WORD mask = static_cast<WORD>(1u << bit);
                    m_p.m_iin =
                        (o[0] >> k) & 1 ? static_cast<WORD>(m_p.m_iin | mask) : static_cast<WORD>(m_p.m_iin & ~mask);
                }
            }
            m_s->index += n;
            return;
        }
        case dnp3::ObjectForm::State1:
        case dnp3::ObjectForm::State2:
        case dnp3::ObjectForm::CommandState: {
            const bool two = layout.form == dnp3::ObjectForm::State2;
            CQorTypeData value(static_cast<LONGLONG>(two ? (o[0] >> 6) & 3 : o[0] >> 7), two ? 2 : 1, TD_BITS);
            if (layout.form != dnp3::ObjectForm::CommandState) value.SetAttribute2(o[0]);
            if (layout.time) value.SetTimeStamp(TimeAt(1, layout.time), 0);
            RecordObject(layout.element, std::move(value), PointOf(layout.pointType, point));
            if (layout.form == dnp3::ObjectForm::CommandState) RecordStatus(o[0] & 0x7F, point);
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Crob: {
            const ULONGLONG on = LittleEndian(o + 2, 4);
            const ULONGLONG off = LittleEndian(o + 6, 4);
            const ULONGLONG block =
                o[0] | (static_cast<ULONGLONG>(o[1]) << 8) | ((on & 0xFFFF) << 32) | ((off & 0xFFFF) << 48);
            CQorTypeData value(static_cast<LONGLONG>(block), 64, TD_UNSIGNED);
            // The times in full: on time in the low half, off time in the high.
            value.SetAttribute1(static_cast<LONGLONG>(on | (off << 32)));
            value.SetAttribute2(o[10]);
            value.SetTimeStamp(GetHiResTime(), 0);
            RecordObject(layout.element, std::move(value), PointOf(layout.pointType, point));
            m_p.m_lastCrob[0] = o[0];
            m_p.m_lastCrob[1] = o[1];
            m_p.m_lastCrob[2] = on;
            m_p.m_lastCrob[3] = off;
            m_p.m_lastCrob[4] = o[10];
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Number:
        case dnp3::ObjectForm::FloatOld:
        case dnp3::ObjectForm::Bcd: {
            const int at = layout.flag ? (layout.form == dnp3::ObjectForm::FloatOld ? 2 : 1) : 0;
            CQorTypeData value = Number(o + at, layout.width, layout.number);
            if (layout.form == dnp3::ObjectForm::Bcd)
                value = CQorTypeData(static_cast<LONGLONG>(m_p.BcdToBinary(LittleEndian(o, layout.width),
                                                                           2 * layout.width)),
                                     64, TD_UNSIGNED);
            if (layout.flag) value.SetAttribute2(o[0]);
            if (layout.time) value.SetTimeStamp(TimeAt(at + layout.width, layout.time), 0);
            RecordObject(layout.element, std::move(value), PointOf(layout.pointType, point));
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::OutputBlock: {
            CQorTypeData value = Number(o, layout.width, layout.number);
            value.SetAttribute2(o[layout.width]);
            RecordObject(layout.element, value, PointOf(layout.pointType, point));
            m_s->rows.values.assign(1, value);
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::CommandValue: {
            CQorTypeData value = Number(o + 1, layout.width, layout.number);
            if (layout.time) value.SetTimeStamp(TimeAt(1 + layout.width, layout.time), 0);
            RecordObject(layout.element, std::move(value), PointOf(layout.pointType, point));
            RecordStatus(o[0], point);
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Time:
        case dnp3::ObjectForm::Cto: {
            const ULONGLONG t = LittleEndian(o, 6);
            CQorTypeData value(0LL, 0, TD_SIGNED);
            if (layout.width) value = CQorTypeData(static_cast<LONGLONG>(LittleEndian(o + 6, 4)), 32, TD_UNSIGNED);
            if (layout.size > 10) value.SetAttribute2(o[10]);  // the interval's unit
            value.SetTimeStamp(DnpTimeToDateTime(t), 0);
            RecordObject(layout.element, std::move(value), Key(kMarkHeader, (m_s->group << 16) + m_s->variation));
            if (layout.form == dnp3::ObjectForm::Cto) m_s->cto = t;
            if (layout.form == dnp3::ObjectForm::Time && Function() == 2)
                m_p.m_iin = static_cast<WORD>(m_p.m_iin & ~kIinNeedTime);
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Delay: {
            const double raw = static_cast<double>(LittleEndian(o, 2));
            CQorTypeData value(0LL, 32, TD_DOUBLE);
            value = m_s->variation == 2 ? raw / 1000.0 : raw;
            m_s->display = (m_s->display & kNewLine) | DSP_FLOAT;
            RecordObject(layout.element, std::move(value), Key(kMarkHeader, point));
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Octets: {
            for (size_t i = 0; i < m_s->object.size(); ++i) {
                const int first = Spans() - static_cast<int>(m_s->object.size() - i);
                Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(o[i]), 8, TD_UNSIGNED), Key(kMarkOctets, point),
                       (i == 0 ? m_s->display & kNewLine : 0) | DSP_HEX, first, 1);
            }
            m_s->display = DSP_DEFAULT;
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Attribute: DecodeAttribute(point); return;
        case dnp3::ObjectForm::FileId: DecodeFileId(); return;
        case dnp3::ObjectForm::FreeFormat: {
            CQorTypeData bytes(m_s->object);
            const bool file = m_s->group == 70;
            RecordObject(ET_DATA, bytes, Key(file ? kMarkFile : kMarkDataSet, file ? m_s->variation : 0));
            ++m_s->index;
            return;
        }
        case dnp3::ObjectForm::Auth: DecodeAuthentication(layout); return;
        default: ++m_s->index; return;
        }
    }

    // Data type, length, value. Numbers wider than 64 bits and types
    // without a number are kept as octets.
    void DecodeAttribute(LONG point) {
        const std::vector<uint8_t>& o = m_s->object;
        const int type = o.size() > 0 ? o[0] : 0;
        const size_t length = o.size() > 2 ? std::min<size_t>(o[1], o.size() - 2) : 0;
        // An attribute without its length octet has no value octets at all.
        static constexpr uint8_t kNoOctets[1] = {0};
        const uint8_t* v = o.size() > 2 ? o.data() + 2 : kNoOctets;
        const int width = static_cast<int>(8 * length);
        CQorTypeData value(std::vector<BYTE>(v, v + length));
        LONG display = DSP_DEFAULT;
        switch (type) {
        case 1: value = CQorTypeData(CString(std::string(reinterpret_cast<const char*>(v), length))); break;
        case 2:
        case 3:
        case 6:
            if (length > 8) break;
            if (type == 2)
                value =
                    CQorTypeData(static_cast<LONGLONG>(LittleEndian(v, static_cast<int>(length))), width, TD_UNSIGNED);
            if (type == 3)
                value = length == 0 ? CQorTypeData(0LL, 0, TD_SIGNED)
                                    : Number(v, static_cast<int>(length), dnp3::NumberKind::Signed);
            if (type == 6) {
                value = CQorTypeData(static_cast<LONGLONG>(LittleEndian(v, static_cast<int>(length))), width, TD_BITS);
                display = DSP_HEX;
            }
            break;
        case 4:
            if (length != 4 && length != 8) {
                // A floating point number of no known size is not shown.
                ++m_s->index;
                return;
            }
            value = Number(v, static_cast<int>(length), dnp3::NumberKind::Float);
            break;
        default: break;
        }
        m_s->display = (m_s->display & kNewLine) | display;
        RecordObject(ET_DATA, std::move(value), Key(kMarkAttribute, point));
        ++m_s->index;
    }

    // The fixed fields one by one, then the name.
    void DecodeFileId() {
        struct Field {
            int octets;
            LONG caption;
        };
        static constexpr Field kFields[] = {{2, 953}, {1, 954}, {1, 955}, {2, 956}, {2, 957}, {4, 958}, {6, 959},
                                            {2, 960}, {4, 961}, {4, 962}, {4, 963}, {1, 964}, {1, 965}};
        const std::vector<uint8_t>& o = m_s->object;
        size_t at = 0;
        for (const Field& f : kFields) {
            if (at + static_cast<size_t>(f.octets) > o.size()) break;
            const ULONGLONG n = LittleEndian(o.data() + at, f.octets);
            CQorTypeData value(static_cast<LONGLONG>(n), 8 * f.octets, TD_UNSIGNED);
            if (f.caption == 959) {
                value = CQorTypeData(0LL, 0, TD_SIGNED);
                value.SetTimeStamp(DnpTimeToDateTime(n), 0);
            }
            RecordField(value, kMarkFile, f.caption, at, static_cast<size_t>(f.octets));
            at += static_cast<size_t>(f.octets);
        }
        if (at < o.size())
            RecordField(CQorTypeData(CString(std::string(o.begin() + static_cast<std::ptrdiff_t>(at), o.end()))),
                        kMarkFile, kFileName, at, o.size() - at);
        ++m_s->index;
    }

    // The fixed part in attribute 2, the rest as octets.
    void DecodeAuthentication(const dnp3::ObjectLayout& layout) {
        const std::vector<uint8_t>& o = m_s->object;
        const size_t fixed = std::min<size_t>(static_cast<size_t>(layout.fixed), o.size());
        CQorTypeData value(0LL, 32, TD_SIGNED);
        if (layout.size == 0) {
            std::vector<BYTE> rest(o.begin() + static_cast<std::ptrdiff_t>(fixed), o.end());
            if (m_s->variation == 7 && rest.size() >= 7) {
                // Error code, time of the error, then the text.
                value.SetTimeStamp(DnpTimeToDateTime(LittleEndian(rest.data() + 1, 6)), 0);
                rest.erase(rest.begin() + 1, rest.begin() + 7);
            }
            const CQorDateTime stamp = value.GetTimeStamp();
            const bool stamped = value.HasTimeStamp();
            value = CQorTypeData(rest);
            if (stamped) value.SetTimeStamp(stamp, 0);
        }
        if (fixed > 0) value.SetAttribute2(static_cast<LONGLONG>(LittleEndian(o.data(), static_cast<int>(fixed))));
        RecordObject(ET_DATA, std::move(value), Key(kMarkAuth, m_s->variation));
        ++m_s->index;
    }

    // The control status of a command event, a value of its own.
    void RecordStatus(int status, LONG point) {
        Record(ET_DATA, CQorTypeData(static_cast<LONGLONG>(status), 8, TD_UNSIGNED), Key(kMarkControlStatus, point),
               DSP_DECIMAL, m_objectFirstSpan, Spans() - m_objectFirstSpan);
    }

    // A point of the outstation.
    PointKey PointOf(LONG type, LONG number) const {
        PointKey key = Key(type, number);
        key.part[PointKey::Rtu] = m_rtu;
        return key;
    }

    CProtocolAsynchDNP& m_p;
    Flow* m_flow;
    DecodeState* m_s;
    LONG m_rtu = NOT_SET;
    CKTMessage& m_message;
    DWORD& m_errorFlags;
    int m_objectFirstSpan = 0;
    std::vector<uint8_t> m_raw;
    int m_rawFirstSpan = 0;
};

// ---- DecodeFrame ----------------------------------------------------------------------------

CQorDateTime CProtocolAsynchDNP::DnpTimeToDateTime(ULONGLONG ms) {
    static constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
    ms &= 0xFFFFFFFFFFFFULL;
    // Up to the year 9999 (every time an outstation sends) the day serial is
    // made from the day and the second of the day as the calendar fields of
    // the same instant make it, step for step, so the serial is the same to
    // the last bit; beyond it through the fields, which give no date.
    static constexpr ULONGLONG kDaysBefore10000 = static_cast<ULONGLONG>(DaysFromCivil(10000, 1, 1));
    const ULONGLONG seconds = ms / 1000;
    const ULONGLONG days = seconds / 86400;
    if (days < kDaysBefore10000) {
        const double whole = static_cast<double>(static_cast<LONGLONG>(days) - kOleZeroDateDays) +
                             static_cast<double>(seconds % 86400) / 86400.0;
        return CQorDateTime(whole + static_cast<double>(ms % 1000) / 86400000.0);
    }
    const FILETIME ft = U64ToFileTime(kUnixEpochAsFileTime + ms * 10000ULL);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return CQorDateTime::Null();
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
    return CQorDateTime(st);
}

FrameStatus CProtocolAsynchDNP::DecodeFrame(const CQorBitArray& records, BOOL complete, CKTExchange*& exchange,
                                            int& elementIndex, ComponentList& components, int direction,
                                            CKTMessage& message, DWORD& errorFlags, int& length) {
    errorFlags = 0;
    elementIndex = 0;
    message.Reset(static_cast<UINT>(components.size()));
    CKTExchange* const given = exchange;
    exchange = nullptr;

    // The octets held, up to one whole frame.
    // Room kept from frame to frame.
    std::vector<ReceivedWord>& words = m_rxWords;
    std::vector<uint8_t>& octets = m_rxOctets;
    words.clear();
    octets.clear();
    const size_t held = std::min<size_t>(kMaxOctets, static_cast<size_t>(std::max(0, StoredWordCount(records))));
    words.reserve(held);
    octets.reserve(held);
    if (ReadsWordRecordsInPlace()) {
        // A word in each record, each one valid: read in place (a word
        // copied after the call costs more than the read), without asking
        // for each word how to read it.
        const DWORD mask = WordMask();
        for (size_t n = 0; n < held; ++n) {
            ReceivedWord& w = words.emplace_back();
            if (!ReadOneWordRecord(records, static_cast<int>(n), mask, w)) {
                words.pop_back();
                break;
            }
            octets.push_back(static_cast<uint8_t>(w.word));
        }
    } else {
        int index = 0;
        while (octets.size() < kMaxOctets) {
            const int at = index;
            ReceivedWord& w = words.emplace_back();
            if (!ReadNextWord(records, index, w)) {
                words.pop_back();
                break;
            }
            if (index <= at) index = at + 1;
            if (!w.valid) {
                words.pop_back();
                continue;
            }
            octets.push_back(static_cast<uint8_t>(w.word));
        }
    }
    FrameDecoder d(*this, message, errorFlags);
    message.ReserveSpans(static_cast<UINT>(octets.size()));
    // Room for the values of most frames at once (a frame of packed bits
    // holds more values than octets, and grows past it).
    message.ReserveValues(static_cast<UINT>(std::min<size_t>(octets.size(), kReservedValues)));
    if (octets.empty()) {
        length = 1;
        return FS_UNKNOWN;
    }

    // The start octets. A first octet forced wrong by this side's own
    // sending is let through.
    bool badStart = octets[0] != dnp3::kStart1 || (words[0].errorFlags & kCharacterErrors);
    if (badStart && m_badStartAllowed && octets.size() >= 2 && octets[1] == dnp3::kStart2) {
        errorFlags |= CEF_INCOMPLETE | (words[0].errorFlags & kCharacterErrors);
        octets[0] = dnp3::kStart1;
        badStart = false;
    }
    if (octets.size() < 2 && !badStart) {
        if (!complete) {
            length = 2;
            return FS_UNKNOWN;
        }
    }
    if (badStart || (octets.size() >= 2 && (octets[1] != dnp3::kStart2 || (words[1].errorFlags & kCharacterErrors)))) {
        // No frame starts here: the octets up to the next start are kept.
        size_t end = 1;
        while (end < octets.size() &&
               !(octets[end] == dnp3::kStart1 && (end + 1 == octets.size() || octets[end + 1] == dnp3::kStart2)))
            ++end;
        std::vector<uint8_t> kept(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(end));
        for (size_t i = 0; i < end; ++i) {
            d.Span(words[i]);
            errorFlags |= words[i].errorFlags & kCharacterErrors;
        }
        CQorTypeData bytes(0LL, 8, TD_BYTES);
        bytes.SetBytes(kept);
        message.InsertValue(0, bytes, PointKey(), ET_UNMATCHED, DSP_HEX, 0, static_cast<int>(end), FALSE);
        errorFlags |= CEF_INCOMPLETE;
        length = static_cast<int>(end);
        return FS_ERROR;
    }

    const dnp3::LinkCheck check = dnp3::CheckLinkFrame(octets);
    if (check.status == dnp3::LinkCheck::NeedMore && !complete) {
        length = check.octets;
        return FS_UNKNOWN;
    }
    const bool cut = check.status == dnp3::LinkCheck::NeedMore;
    const size_t frameOctets = cut ? octets.size() : static_cast<size_t>(check.octets);

    // The link header: start, CONTROL, LENGTH, DESTINATION, SOURCE.
    auto headerOctet = [&](size_t i) { return i < octets.size() ? octets[i] : 0; };
    const size_t headerHeld = std::min<size_t>(8, frameOctets);
    for (size_t i = 0; i < headerHeld; ++i) errorFlags |= words[i].errorFlags & kCharacterErrors;
    // Spans in octet order, each linked to its value: start 0, LENGTH 2,
    // CONTROL 1, DESTINATION 3, SOURCE 4.
    static constexpr int kHeaderValueOf[8] = {0, 0, 2, 1, 3, 3, 4, 4};
    for (size_t i = 0; i < headerHeld; ++i)
        message.AddSpan(static_cast<int>(static_cast<DWORD>(words[i].raw)),
                        static_cast<int>(static_cast<DWORD>(words[i].raw >> 32)), static_cast<int>(words[i].errorFlags),
                        kHeaderValueOf[i], 1, FALSE);
    const BYTE control = headerOctet(3);
    const int lengthField = headerOctet(2);
    const DWORD destination = headerOctet(4) | (headerOctet(5) << 8);
    const DWORD source = headerOctet(6) | (headerOctet(7) << 8);
    auto header = [&](LONG value, LONG field, int firstSpan, int spans) {
        if (firstSpan + spans > static_cast<int>(headerHeld)) return;
        message.InsertValue(message.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(value), 16, TD_UNSIGNED),
                            Key(NOT_SET, field), ET_CONSTANT, DSP_POSITIVE, firstSpan, spans, FALSE);
    };
    header(dnp3::kStart1 | (dnp3::kStart2 << 8), 0, 0, 2);
    header(control, 0, 3, 1);
    header(lengthField, 4, 2, 1);
    header(static_cast<LONG>(destination), 1, 4, 2);
    header(static_cast<LONG>(source), 2, 6, 2);
    ValueList& raw = message.GetParamValues();
    if (headerHeld == 8) {
        if (raw.size() > 0) raw[0] = static_cast<LONG>(destination);
        if (raw.size() > 1) raw[1] = static_cast<LONG>(source);
        if (raw.size() > 2) raw[2] = lengthField;
        m_receive.pointId = PointKey();
        m_receive.pointId.part[PointKey::Rtu] = static_cast<LONG>(source);
    }

    // The CRC octets: spans of the check code, marked when it fails.
    auto crcSpans = [&](size_t at, bool bad) {
        for (size_t i = at; i < at + 2 && i < frameOctets; ++i) {
            errorFlags |= words[i].errorFlags & kCharacterErrors;
            d.Span(words[i], CEF_CHECK_CHARACTER | (bad ? DWORD(CEF_CHECK_CODE) : 0u), false);
        }
        if (bad) errorFlags |= CEF_CHECK_CODE;
    };
    if (cut || check.status == dnp3::LinkCheck::BadHeader) {
        // A frame that broke off, or a header whose LENGTH or CRC is wrong:
        // the rest is kept as it came.
        if (frameOctets >= 10) crcSpans(8, check.status == dnp3::LinkCheck::BadHeader);
        if (frameOctets > 10) {
            for (size_t i = 10; i < frameOctets; ++i) {
                d.Span(words[i]);
                d.Skip(octets[i]);
            }
            d.Finish();
        }
        errorFlags |= cut ? DWORD(CEF_INCOMPLETE) : 0u;
        length = static_cast<int>(frameOctets);
        return FS_ERROR;
    }
    crcSpans(8, false);
    length = static_cast<int>(frameOctets);

    const bool fromMaster = (control & dnp3::kCtlDir) != 0;
    const DWORD master = fromMaster ? source : destination;
    const DWORD outstation = fromMaster ? destination : source;
    const ObjectRows* rows = nullptr;
    int function = 255;
    bool badBlock = false;
    BYTE fragmentControl = 0;  // the application control of the fragment the frame belongs to
    bool wholeFragment = true;

    const int userData = dnp3::UserDataOctets(lengthField);
    if (userData > 0) {
        // The user data, block by block: data octet k lies at 10 + k plus
        // the CRCs of the blocks before it, and a CRC follows octets 15, 31
        // ... and the last.
        const size_t dataOctets = static_cast<size_t>(userData);
        DWORD badBlocks = 0;
        for (int block : check.badBlocks) badBlocks |= 1u << (block & 31);
        badBlock = badBlocks != 0;
        auto dataAt = [](size_t k) { return dnp3::kHeaderOctets + k + 2 * (k / dnp3::kBlockOctets); };
        size_t next = 0;    // data octet being read
        size_t crcDue = 0;  // the position of the CRC to add before the next octet, 0 for none
        bool crcBad = false;
        // The CRC after a block goes in when the next octet is read (or at
        // the end), so that a value that ends with the block does not take
        // it in.
        auto flushCrc = [&]() {
            if (crcDue == 0) return;
            crcSpans(crcDue, crcBad);
            crcDue = 0;
        };
        auto read = [&]() -> uint8_t {
            flushCrc();
            const size_t k = next++;
            const size_t at = dataAt(k);
            errorFlags |= words[at].errorFlags & kCharacterErrors;
            d.Span(words[at]);
            if (k % dnp3::kBlockOctets == dnp3::kBlockOctets - 1 || k + 1 == dataOctets) {
                crcDue = at + 1;
                crcBad = (badBlocks >> ((k / dnp3::kBlockOctets) & 31)) & 1;
            }
            return octets[at];
        };
        // The segment goes on the fragment of its own direction between
        // these two stations, whatever the other direction sent meanwhile.
        Flow& flow = FlowOf(source, destination);
        m_lastFlow = &flow;
        d.Use(flow, static_cast<LONG>(outstation));
        const int previous = flow.transport;
        const BYTE transport = read();
        flow.transport = transport;
        message.InsertValue(message.GetValueCount(), CQorTypeData(static_cast<LONGLONG>(transport), 32, TD_SIGNED),
                            Key(NOT_SET, 0), ET_CONSTANT, DSP_DECIMAL, d.Spans() - 1, 1, FALSE);
        if (previous >= 0 && (previous & dnp3::kTpSequence) == (transport & dnp3::kTpSequence) &&
            !(transport & dnp3::kTpFir))
            flow.decode = flow.saved;  // the same segment again
        else if (!(transport & dnp3::kTpFir))
            flow.saved = flow.decode;  // a first segment starts afresh, a later one from here
        d.StartFrameData();
        bool shortFragment = false;
        if (transport & dnp3::kTpFir) {
            d.BeginFragment();
            const size_t left = dataOctets - next;
            const bool withIin = left >= 2 && dnp3::HasIndications(octets[dataAt(next + 1)]);
            if (left < 2 || (withIin && left < 4)) {
                shortFragment = true;
            } else {
                const int controlSpan = d.Spans();
                const BYTE apControl = read();
                const int functionSpan = d.Spans();
                const BYTE apFunction = read();
                flow.apControl = apControl;
                flow.apFunction = apFunction;
                // The function before the application control, as the views
                // show them.
                message.InsertValue(message.GetValueCount(),
                                    CQorTypeData(static_cast<LONGLONG>(apFunction), 32, TD_SIGNED), Key(NOT_SET, 0),
                                    ET_CONSTANT, DSP_DECIMAL, functionSpan, 1, FALSE);
                message.InsertValue(message.GetValueCount(),
                                    CQorTypeData(static_cast<LONGLONG>(apControl), 32, TD_SIGNED), Key(NOT_SET, 0),
                                    ET_CONSTANT, DSP_DECIMAL, controlSpan, 1, FALSE);
                if (withIin) {
                    const int iinSpan = d.Spans();
                    const BYTE iin1 = read();
                    const BYTE iin2 = read();
                    message.InsertValue(message.GetValueCount(),
                                        CQorTypeData(static_cast<LONGLONG>(iin1 | (iin2 << 8)), 32, TD_SIGNED),
                                        Key(NOT_SET, 0), ET_CONSTANT, DSP_HEX, iinSpan, d.Spans() - iinSpan, FALSE);
                }
                if (dnp3::IsRequestFunction(apFunction)) m_lastRequestFunction = apFunction;
            }
        }
        if (shortFragment) {
            // A fragment too short for its application header.
            d.SkipRest(true);
        }
        // The rest block by block, the CRC after each.
        while (next < dataOctets) {
            flushCrc();
            const size_t end = std::min(dataOctets, (next / dnp3::kBlockOctets + 1) * dnp3::kBlockOctets);
            const size_t at = dataAt(next);
            d.Octets(&octets[at], &words[at], end - next);
            next = end;
            crcDue = dataAt(end - 1) + 1;
            crcBad = (badBlocks >> (((end - 1) / dnp3::kBlockOctets) & 31)) & 1;
        }
        // The fragment ends with this segment: objects its headers promised
        // and did not carry make it incomplete.
        if ((transport & dnp3::kTpFin) && d.ObjectsOpen()) errorFlags |= CEF_INCOMPLETE;
        d.Finish();
        flushCrc();
        function = flow.apFunction;
        rows = &flow.decode.rows;
        m_transport = flow.transport;
        m_apControl = flow.apControl;
        m_apFunction = flow.apFunction;
        // A segment that does not begin its fragment carries no application
        // header: what it asks is its fragment's.
        fragmentControl = flow.apControl;
        wholeFragment = (flow.apControl & dnp3::kApFin) && (flow.transport & dnp3::kTpFin);
    }

    if (destination == 0xFFFF) m_iin = static_cast<WORD>(m_iin | kIinAllStations);
    message.SetCode(function);
    message.SetExtra(static_cast<int>(fragmentControl) * 256 + control);

    // The exchange the frame belongs to: a frame this side sent belongs to
    // the exchange that sent it; a response to the last request's exchange
    // when it fits, else the best of the list.
    CKTExchange* matched = given;
    const bool sentHere = m_sentExchange && m_exchanges &&
                          std::find(m_exchanges->begin(), m_exchanges->end(), m_sentExchange) != m_exchanges->end();
    if (userData > 0) {
        matched = nullptr;
        if (function == 129 && m_lastRequestExchange && m_exchanges &&
            std::find(m_exchanges->begin(), m_exchanges->end(), m_lastRequestExchange) != m_exchanges->end())
            matched = const_cast<CKTExchange*>(m_lastRequestExchange);
    }
    if (sentHere) matched = m_sentExchange;
    DWORD best = 0;
    if (sentHere)
        best = 0xFFFFFFFFu;
    else if (matched && function != 131)
        best = ScoreExchange(matched, control, master, outstation, function, m_lastRequestFunction, rows);
    if (best == 0) {
        matched = nullptr;
        if (m_exchanges)
            for (CKTExchange* candidate : *m_exchanges) {
                // Most are ruled out here, without the call.
                const auto* dnp = AsDnpExchange(candidate);
                if (!dnp || !FunctionsFit(*dnp, control, function, rows)) continue;
                const DWORD score = ScoreFittingExchange(*dnp, master, outstation, function, 255, rows);
                if (score > best) {
                    best = score;
                    matched = candidate;
                }
                if (score == 0xFFFFFFFFu) break;
            }
    }
    if (matched) {
        auto* dnp = AsDnpExchange(matched);
        if (dnp && rows && dnp3::IsRequestFunction(function) && function != 130 && dnp->HasApplicationLayer()) {
            dnp->RxObjects() = rows->groups;
            dnp->RxVariations() = rows->variations;
            dnp->RxQualifiers() = rows->qualifiers;
            dnp->RxRanges1() = rows->ranges1;
            dnp->RxRanges2() = rows->ranges2;
            dnp->RxValues() = rows->values;
            dnp->RxIndexes() = rows->indexes;
            dnp3::ControlRelayBlock& block = dnp->ReceivedControl();
            block.type = 3;
            block.control = static_cast<BYTE>(m_lastCrob[0]);
            block.count = static_cast<BYTE>(m_lastCrob[1]);
            block.onTime = static_cast<DWORD>(m_lastCrob[2]);
            block.offTime = static_cast<DWORD>(m_lastCrob[3]);
            block.status = static_cast<BYTE>(m_lastCrob[4]);
        }
        if (wholeFragment) {
            // Past the first run of elements of this side.
            const int flags = direction != 0 ? 1 : 0;
            int i = 0;
            const int count = matched->GetElementCount();
            while (i < count && std::as_const(*matched).GetElementPtr(static_cast<UINT>(i))->GetFlags() != flags) ++i;
            while (i < count && std::as_const(*matched).GetElementPtr(static_cast<UINT>(i))->GetFlags() == flags) ++i;
            elementIndex = i;
        }
    }
    exchange = matched;

    if (errorFlags != 0 || badBlock) return FS_ERROR;
    if (matched && userData > 0 && dnp3::IsRequestFunction(function)) m_lastRequestExchange = matched;
    // A frame that does not end its exchange: an acknowledgement while the
    // application layer still owes a confirm or a response, a confirm while
    // a response is owed, and a fragment that goes on.
    const bool applicationOwed = m_awaited[2] || m_awaited[3] || m_awaited[6] || m_awaited[7];
    if (userData <= 0)
        return !(control & dnp3::kCtlPrm) && (control & dnp3::kCtlFunction) == dnp3::kResetLink && applicationOwed
                   ? FS_COMPLETE_OPEN
                   : FS_COMPLETE;
    if ((control & dnp3::kCtlPrm) && (control & dnp3::kCtlFunction) == dnp3::kUserDataNoConfirm &&
        ((function == 0 && (m_awaited[3] || m_awaited[7])) || !wholeFragment))
        return FS_COMPLETE_OPEN;
    return FS_COMPLETE;
}

CProtocolAsynchDNP::Flow& CProtocolAsynchDNP::FlowOf(DWORD source, DWORD destination) {
    const ULONGLONG key = (static_cast<ULONGLONG>(source & 0xFFFF) << 16) | (destination & 0xFFFF);
    auto found = m_flows.find(key);
    if (found != m_flows.end()) return found->second;
    if (m_flows.size() >= kMaxFlows) {
        m_flows.clear();
        m_lastFlow = &m_noFlow;
    }
    return m_flows[key];
}

// ---- matching -------------------------------------------------------------------------------

// Every frame is held against the whole list: the link and application
// functions, read straight from the exchange, rule out most exchanges first;
// the name, the elements and the addresses only the rest.
inline bool CProtocolAsynchDNP::FunctionsFit(const CKTExchangeDNP& dnp, BYTE linkControl, int function,
                                             const ObjectRows* rows) {
    const BYTE own = dnp.GetDLFunction();
    if ((own & dnp3::kCtlPrm) != (linkControl & dnp3::kCtlPrm)) return false;
    const int a = own & dnp3::kCtlFunction, b = linkControl & dnp3::kCtlFunction;
    const bool userData = (a == 3 || a == 4) && (b == 3 || b == 4);
    if (a != b && !userData) return false;
    const LONG ownFunction = dnp.GetAPFunction();
    if (!rows) return ownFunction == dnp3::kNoApplication;
    if (function == 129 || (function == 130 && !rows->groups.empty())) return true;
    const bool authentication = (function == 131 && (ownFunction == 32 || ownFunction == 33)) ||
                                ((function == 32 || function == 33) && ownFunction == 131);
    return ownFunction == function || authentication;
}

DWORD CProtocolAsynchDNP::ScoreExchange(const CKTExchange* exchange, BYTE linkControl, DWORD master, DWORD outstation,
                                        int function, int lastRequestFunction, const ObjectRows* rows) const {
    const auto* dnp = AsDnpExchange(exchange);
    if (!dnp || !FunctionsFit(*dnp, linkControl, function, rows)) return 0;
    return ScoreFittingExchange(*dnp, master, outstation, function, lastRequestFunction, rows);
}

DWORD CProtocolAsynchDNP::ScoreFittingExchange(const CKTExchangeDNP& dnp, DWORD master, DWORD outstation, int function,
                                               int lastRequestFunction, const ObjectRows* rows) const {
    if (dnp.GetName().IsEmpty()) return 0;
    if (dnp.GetElementCount() > 0 && dnp.GetElements().front().GetType() == ET_LINK) return 0;

    // The addresses: the exchange's own, else the protocol's default, else
    // (almost) any.
    const DWORD carried = dnp.LinkedValueBits();
    auto addressFits = [&](int value, DWORD address, bool anyWithoutDefault) {
        LONG expected = (carried >> value) & 1 ? dnp.GetValueAt(value) : -1;
        if (expected == NOT_SET)
            expected = static_cast<size_t>(value) < m_specialDefaults.size() ? m_specialDefaults[value] : NOT_SET;
        if (expected == NOT_SET) return anyWithoutDefault || (address & 0xFFFF) != 0xFFFF;
        return (static_cast<DWORD>(expected) & 0xFFFF) == (address & 0xFFFF);
    };
    if (!addressFits(0, outstation, false)) return 0;
    if (!addressFits(1, master, true)) return 0;

    if (!rows) return 0xFFFFFFFFu;

    auto objectScore = [&]() -> DWORD {
        if (rows->groups.empty()) return dnp.GetRowCount() == 0 ? 1 : 0;
        DWORD sum = 0;
        for (size_t h = 0; h < rows->groups.size(); ++h) {
            const LONG group = rows->groups[h], variation = rows->variations[h];
            if (function != 32 && function != 33 && function != 131 && group == 120 &&
                (variation == 3 || variation == 9))
                continue;
            DWORD bestRow = 0;
            for (int r = 0; r < dnp.GetRowCount(); ++r) {
                if (dnp.Objects()[r] != group) continue;
                DWORD s = 1;
                const LONG q = r < static_cast<int>(dnp.Qualifiers().size()) ? dnp.Qualifiers()[r] : -1;
                const LONG v = r < static_cast<int>(dnp.Variations().size()) ? dnp.Variations()[r] : -1;
                if (v == variation && v != 0) s = 2;
                if (q >= 0 && (q & 0x0F) == (rows->qualifiers[h] & 0x0F)) {
                    ++s;
                    const int code = q & 0x0F;
                    const LONG r1 = r < static_cast<int>(dnp.Ranges1().size()) ? dnp.Ranges1()[r] : -1;
                    const LONG r2 = r < static_cast<int>(dnp.Ranges2().size()) ? dnp.Ranges2()[r] : -1;
                    if ((code <= 5 && r1 == rows->ranges1[h] && r2 == rows->ranges2[h]) ||
                        ((code == 7 || code == 8 || code == 9 || code == 11) && r2 == rows->ranges2[h]))
                        ++s;
                }
                bestRow = std::max(bestRow, s);
            }
            sum += bestRow;
        }
        return sum;
    };
    if (function == 130 && !rows->groups.empty()) return objectScore();
    if (function == 129) return lastRequestFunction != 255 ? 1 : objectScore();
    if (rows->groups.empty() || dnp.GetRowCount() == 0) return 0xFFFFFFFFu;
    return objectScore();
}

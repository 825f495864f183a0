#include "protocols/iec60870/iec_ap_layer.h"

#include <algorithm>

#include "core/message.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace iec {

bool IsStationPoint(int type) {
    return (type >= 1 && type <= 14) || (type >= 17 && type <= 21) || (type >= 30 && type <= 36) ||
           (type >= 38 && type <= 40);
}

bool IsCounterPoint(int type) { return type == 15 || type == 16 || type == 37; }

bool IsTerminatedCommand(int type) { return (type >= 45 && type <= 51) || (type >= 58 && type <= 64); }

int SpontaneousCause(const CKTExchangeIEC& point) {
    const int own = point.GetCause();
    return own == kCausePeriodic || own == kCauseBackground || own == kCauseSpontaneous ? own : kCauseSpontaneous;
}

void FillLinkWork(CKTExchange& work, const CKTExchange& linked, const CKTExchange& source) {
    work.Assign(linked);
    work.CopyValues(source);
    auto* copy = dynamic_cast<CKTExchangeIEC*>(&work);
    const auto* from = dynamic_cast<const CKTExchangeIEC*>(&source);
    if (copy && from && from->GetAPType() != 0) copy->CopyObjectsFrom(*from);
    work.SetChanged(TRUE);
}

void StepObjectValues(CKTExchangeIEC& exchange, const StepBounds& bounds) {
    DataVector& values = exchange.ObjectValues();
    DataVector& increments = exchange.ObjectIncrements();
    const int type = exchange.GetAPType();
    for (size_t i = 0; i < values.size() && i < increments.size(); ++i) {
        CQorTypeData& v = values[i];
        CQorTypeData& d = increments[i];
        switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
        case 8:
        case 20:
        case 30:
        case 31:
        case 33: v = static_cast<ULONGLONG>(v.GetValue() ^ d.GetValue()); break;
        case 5:
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
        case 21:
        case 32:
        case 34:
        case 35: {
            auto value = static_cast<int32_t>(v.GetInt64());
            auto step = static_cast<int32_t>(d.GetInt64());
            if (static_cast<int64_t>(value) + step > bounds.analogHigh && step >= 0) step = -step;
            if (static_cast<int64_t>(value) + step < bounds.analogLow && step <= 0) step = -step;
            v = static_cast<LONGLONG>(static_cast<int32_t>(static_cast<int64_t>(value) + step));
            d = static_cast<LONGLONG>(step);
            break;
        }
        case 13:
        case 14:
        case 36: {
            const float value = static_cast<float>(v.GetDouble());
            float step = static_cast<float>(d.GetDouble());
            if (static_cast<LONGLONG>(value + step) > bounds.analogHigh && step >= 0) step = -step;
            if (static_cast<LONGLONG>(value + step) < bounds.analogLow && step <= 0) step = -step;
            v = static_cast<double>(value + step);
            d = static_cast<double>(step);
            break;
        }
        case 15:
        case 16:
        case 37: {
            const LONGLONG step = d.GetInt64();
            if (step == 0) break;
            LONGLONG value = v.GetInt64();
            // A positive increment wraps to 0, a negative one below 0 to pulseWrap.
            if (value + step >= bounds.pulseWrap) value = -step;
            if (value + step < 0) value = bounds.pulseWrap - step;
            v = value + step;
            break;
        }
        default: break;
        }
    }
}

}  // namespace iec

namespace {

// The qualifier octet of the request's first object: its attribute 2 where
// the decoder kept one, else its value.
int FirstQualifier(const CKTExchangeIEC& request) {
    const DataVector& objects = request.ReceivedObjectValues();
    if (objects.empty()) return -1;
    if (objects[0].HasAttribute2()) return static_cast<int>(objects[0].GetAttribute2() & 0xFF);
    return static_cast<int>(objects[0].GetInt64() & 0xFF);
}

bool IsSelect(const CKTExchangeIEC& request) {
    const int q = FirstQualifier(request);
    return q >= 0 && (q & 0x80) != 0;
}

}  // namespace

iec::StepBounds CKTIECAPLayer::ReadBounds(const CKTDict* settings) {
    iec::StepBounds b;
    if (!settings) return b;
    b.analogLow = settings->GetOrDefault(CString("analog_low"), b.analogLow);
    b.analogHigh = settings->GetOrDefault(CString("analog_high"), b.analogHigh);
    b.pulseWrap = settings->GetOrDefault(CString("pa_wrap"), b.pulseWrap);
    return b;
}

int CKTIECAPLayer::InterrogationQualifier(const CKTExchangeIEC& request) {
    const DataVector& objects = request.ReceivedObjectValues();
    if (objects.empty()) return iec::kCauseStation;
    LONGLONG qoi = objects[0].GetInt64();
    if ((qoi < iec::kCauseStation || qoi > iec::kCauseStation + 16) && objects[0].HasAttribute2())
        qoi = objects[0].GetAttribute2();
    return qoi < iec::kCauseStation || qoi > iec::kCauseStation + 16 ? iec::kCauseStation : static_cast<int>(qoi);
}

int CKTIECAPLayer::CounterRequest(const CKTExchangeIEC& request) {
    const int qcc = FirstQualifier(request);
    if (qcc < 0) return 5;
    const int rqt = qcc & 0x3F;
    return rqt <= 5 ? rqt : 0;
}

std::unique_ptr<CKTExchangeIEC> CKTIECAPLayer::MakeReply(const CKTExchangeIEC& source, int cause, LONG commonAddress,
                                                         bool repeat) const {
    std::unique_ptr<CKTExchange> clone = m_protocol.CloneExchange(source);
    std::unique_ptr<CKTExchangeIEC> reply(dynamic_cast<CKTExchangeIEC*>(clone.get()));
    if (!reply) return nullptr;
    clone.release();
    if (repeat) {
        // A confirmation or termination repeats the request's objects.
        reply->ObjectValues() = source.ReceivedObjectValues();
        reply->ObjectAddresses() = source.ReceivedObjectAddresses();
        reply->SetAPVSQ(static_cast<BYTE>((source.GetReceivedVsq() & 0x80) | (reply->ObjectValues().size() & 0x7F)));
    }
    reply->SetAPCOT(static_cast<BYTE>(reply->GetAPCOT() & 0x80));  // no P/N, no test bit
    reply->SetCause(cause);
    reply->SetCommonAddress(commonAddress);
    return reply;
}

void CKTIECAPLayer::AnswerPoints(std::vector<Answer>& out, const ExchangeList& exchanges, bool counters, int group,
                                 int cause, LONG commonAddress) {
    const LONG broadcast = m_protocol.BroadcastCommonAddress();
    for (CKTExchange* e : exchanges) {
        auto* point = dynamic_cast<CKTExchangeIEC*>(e);
        if (!point || point->GetDLFrame() != iec::kStartVariable || !point->GetAPInterrogation()) continue;
        if (auto* apdu = dynamic_cast<CKTExchangeIEC104*>(point);
            apdu && iec::FormatOf(apdu->GetDL104Control()) != iec::ApciFormat::I)
            continue;
        const int type = point->GetAPType();
        if (counters ? !iec::IsCounterPoint(type) : !iec::IsStationPoint(type)) continue;
        // A group request answers only the group's points.
        if (group != 0 && point->GetAPInterrogation() != cause) continue;
        const LONG own = point->GetCommonAddress();
        const bool ownSet = own != static_cast<LONG>(NOT_SET) && own != 0;
        if (ownSet && commonAddress != broadcast && own != commonAddress) continue;
        if (m_stepping) iec::StepObjectValues(*point, m_bounds);
        Answer a;
        a.asdu = MakeReply(*point, cause, ownSet ? own : commonAddress, false);
        if (!a.asdu) continue;
        a.asdu->ReceivedObjectAddresses().clear();
        a.dataClass = point->GetAPClass() == 2 ? 2 : 1;
        a.interrogation = true;
        out.push_back(std::move(a));
    }
}

namespace {

// Type ids a controlling station sends.
bool IsControlType(int type) {
    return (type >= 45 && type <= 51) || (type >= 58 && type <= 64) || (type >= 100 && type <= 107) ||
           (type >= 110 && type <= 113);
}

// Types the station answers whatever its exchanges: the test commands and
// the read command.
bool IsAnsweredByStation(int type) { return type == 104 || type == 107 || type == iec::kTypeRead; }

bool TakesCause(int type, int cause) {
    if (type == iec::kTypeRead) return cause == iec::kCauseRequest;
    if (iec::IsTerminatedCommand(type) || type == iec::kTypeInterrogation || type == iec::kTypeCounterInterrogation ||
        type == 113)
        return cause == iec::kCauseActivation || cause == iec::kCauseDeactivation;
    if (type == 106) return cause == iec::kCauseActivation || cause == iec::kCauseSpontaneous;
    return cause == iec::kCauseActivation;
}

// Types whose object addresses name the station's points.
bool AddressesPoints(int type) { return iec::IsTerminatedCommand(type) || (type >= 110 && type <= 113); }

// The station's exchanges that carry an ASDU.
template <class F>
void ForEachAsduExchange(const ExchangeList& exchanges, F f) {
    for (CKTExchange* e : exchanges) {
        auto* x = dynamic_cast<CKTExchangeIEC*>(e);
        if (!x || x->GetDLFrame() != iec::kStartVariable || x->GetAPType() == 0) continue;
        if (auto* apdu = dynamic_cast<CKTExchangeIEC104*>(x);
            apdu && iec::FormatOf(apdu->GetDL104Control()) != iec::ApciFormat::I)
            continue;
        f(*x);
    }
}

bool HasAddress(const CKTExchangeIEC& e, long address) {
    const LongVector& own = e.ObjectAddresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

}  // namespace

LONG CKTIECAPLayer::OwnCommonAddress(const CKTExchangeIEC& point, LONG stationCommonAddress, LONG lastRequest) {
    auto set = [](LONG a) { return a != static_cast<LONG>(NOT_SET) && a != 0; };
    if (set(point.GetCommonAddress())) return point.GetCommonAddress();
    if (set(stationCommonAddress)) return stationCommonAddress;
    if (set(lastRequest)) return lastRequest;
    return 1;
}

int CKTIECAPLayer::RefusalCause(const CKTMessage& message, const ExchangeList& exchanges,
                                LONG stationCommonAddress) const {
    const int type = m_protocol.AsduTypeId(message);
    const int cause = m_protocol.CauseOfTransmission(message) & 0x3F;
    bool typeKnown = false;
    ForEachAsduExchange(exchanges, [&](const CKTExchangeIEC& e) { typeKnown |= e.GetAPType() == type; });
    if (!IsControlType(type) || (!typeKnown && !IsAnsweredByStation(type))) return 44;
    if (!TakesCause(type, cause)) return 45;
    // A station whose exchanges all name their common address (or that has
    // one of its own) knows no other; the broadcast address names every one.
    const LONG address = m_protocol.AsduCommonAddress(message);
    if (address != m_protocol.BroadcastCommonAddress()) {
        const bool stationSet = stationCommonAddress != static_cast<LONG>(NOT_SET);
        bool known = stationSet && stationCommonAddress == address;
        bool any = !stationSet;
        bool allOwn = true;
        ForEachAsduExchange(exchanges, [&](const CKTExchangeIEC& e) {
            const LONG own = e.GetCommonAddress();
            if (own == static_cast<LONG>(NOT_SET)) {
                allOwn = false;
                return;
            }
            known = known || own == address;
        });
        // Without an address of its own, a station whose exchanges name none
        // takes every address.
        if (!stationSet && allOwn) {
            bool some = false;
            ForEachAsduExchange(exchanges, [&](const CKTExchangeIEC&) { some = true; });
            any = !some;
        }
        if (!known && !any) return 46;
    }
    const std::vector<long> addresses = m_protocol.AsduObjectAddresses(message);
    if (AddressesPoints(type) || type == iec::kTypeRead) {
        for (long ioa : addresses) {
            bool found = false;
            ForEachAsduExchange(exchanges, [&](const CKTExchangeIEC& e) {
                const bool kind = type == iec::kTypeRead
                                      ? (iec::IsStationPoint(e.GetAPType()) || iec::IsCounterPoint(e.GetAPType()))
                                      : e.GetAPType() == type;
                if (kind && (HasAddress(e, ioa) || (type != iec::kTypeRead && e.ObjectAddresses().empty())))
                    found = true;
            });
            if (!found) return 47;
        }
    }
    return 0;
}

std::unique_ptr<CKTExchangeIEC> CKTIECAPLayer::AnswerUnknown(const CKTMessage& message, const ExchangeList& exchanges,
                                                             LONG stationCommonAddress) const {
    const int refusal = RefusalCause(message, exchanges, stationCommonAddress);
    const int type = m_protocol.AsduTypeId(message);
    if (refusal == 0 && !IsAnsweredByStation(type)) return nullptr;
    // The request itself goes back, under the answer's cause.
    auto mirror = [&](int cause) -> std::unique_ptr<CKTExchangeIEC> {
        std::vector<BYTE> asdu = m_protocol.AsduOctets(message);
        if (asdu.size() < 3) return nullptr;
        asdu[2] = static_cast<BYTE>((asdu[2] & 0x80) | cause);
        std::unique_ptr<CKTExchange> made = m_protocol.CreateExchange();
        std::unique_ptr<CKTExchangeIEC> answer(dynamic_cast<CKTExchangeIEC*>(made.get()));
        if (!answer) return nullptr;
        made.release();
        answer->SetName(refusal != 0 ? "Negative Confirmation" : "Confirmation");
        answer->SetDLFrame(iec::kStartVariable);
        answer->SetAPType(type);
        answer->SetCause(cause & 0x3F);
        answer->SetCommonAddress(m_protocol.CommonAddress(message));
        answer->RawAsdu() = std::move(asdu);
        return answer;
    };
    if (refusal != 0) return mirror(0x40 | refusal);
    if (type != iec::kTypeRead) return mirror(iec::kCauseActivationCon);
    // A read: the object named, with its value, under cause 5.
    const std::vector<long> addresses = m_protocol.AsduObjectAddresses(message);
    if (addresses.empty()) return mirror(0x40 | 47);
    const long ioa = addresses.front();
    const CKTExchangeIEC* point = nullptr;
    ForEachAsduExchange(exchanges, [&](const CKTExchangeIEC& e) {
        if (!point && (iec::IsStationPoint(e.GetAPType()) || iec::IsCounterPoint(e.GetAPType())) && HasAddress(e, ioa))
            point = &e;
    });
    if (!point) return mirror(0x40 | 47);
    const LONG requested = m_protocol.CommonAddress(message);
    std::unique_ptr<CKTExchangeIEC> answer =
        MakeReply(*point, iec::kCauseRequest, OwnCommonAddress(*point, stationCommonAddress, requested), false);
    if (!answer) return nullptr;
    const LongVector& own = point->ObjectAddresses();
    const auto at = static_cast<size_t>(std::find(own.begin(), own.end(), ioa) - own.begin());
    answer->ObjectAddresses() = {static_cast<LongVector::value_type>(ioa)};
    DataVector values;
    if (at < point->ObjectValues().size()) values.push_back(point->ObjectValues()[at]);
    answer->ObjectValues() = values;
    answer->SetAPVSQ(1);
    answer->ReceivedObjectAddresses().clear();
    answer->SetName("Read Answer");
    return answer;
}

std::vector<CKTIECAPLayer::Answer> CKTIECAPLayer::AnswerRequest(const CKTMessage& message,
                                                                const CKTExchangeIEC& request,
                                                                const ExchangeList& exchanges) {
    std::vector<Answer> out;
    const int cause = m_protocol.CauseOfTransmission(message) & 0x3F;
    if (cause != iec::kCauseActivation && cause != iec::kCauseDeactivation) return out;
    // The request's own common address; a broadcast one is answered under
    // the station's (the protocol's default).
    const LONG commonAddress = m_protocol.CommonAddress(message);
    const bool broadcast = m_protocol.AsduCommonAddress(message) == m_protocol.BroadcastCommonAddress();
    const int type = request.GetAPType();
    auto reply = [&](int c, bool interrogation, int dataClass = 1) {
        Answer a;
        a.asdu = MakeReply(request, c, commonAddress, true);
        a.dataClass = dataClass;
        a.interrogation = interrogation;
        if (a.asdu) out.push_back(std::move(a));
    };
    reply(cause + 1, false);
    if (cause != iec::kCauseActivation) return out;
    if (iec::IsTerminatedCommand(type)) {
        // A select (bit 7 of the qualifier) is only confirmed.
        if (!request.ReceivedObjectValues().empty() && !IsSelect(request)) reply(iec::kCauseActivationTerm, false);
        return out;
    }
    const LONG pointsAddress = broadcast ? m_protocol.BroadcastCommonAddress() : commonAddress;
    if (type == iec::kTypeInterrogation) {
        const int qoi = InterrogationQualifier(request);
        AnswerPoints(out, exchanges, false, qoi - iec::kCauseStation, qoi, pointsAddress);
    } else if (type == iec::kTypeCounterInterrogation) {
        const int rqt = CounterRequest(request);
        if (rqt == 0) return out;
        const int group = rqt == 5 ? 0 : rqt;
        AnswerPoints(out, exchanges, true, group, iec::kCauseCounterGeneral + group, pointsAddress);
    } else {
        return out;
    }
    if (broadcast) {
        // Points without a common address of their own answer under the station's.
        for (Answer& a : out)
            if (a.asdu->GetCommonAddress() == m_protocol.BroadcastCommonAddress())
                a.asdu->SetCommonAddress(commonAddress);
    }
    // The termination follows the last answer in its class, so it does not
    // overtake it on an unbalanced line.
    int lastClass = 1;
    for (const Answer& a : out)
        if (a.interrogation) lastClass = a.dataClass;
    reply(iec::kCauseActivationTerm, false, lastClass);
    return out;
}

void CKTIECAPLayer::OnSent(int type, int cause, bool select) {
    if (cause == iec::kCauseRequest && type == iec::kTypeRead) {
        m_pendingType = type;
        m_pendingTerminated = false;
        return;
    }
    if (cause != iec::kCauseActivation && cause != iec::kCauseDeactivation) return;
    const bool activation = (type >= 45 && type <= 51) || (type >= 58 && type <= 64) || type == 100 || type == 101 ||
                            (type >= 103 && type <= 106) || (type >= 110 && type <= 113);
    if (!activation) return;
    m_pendingType = type;
    m_pendingTerminated =
        cause == iec::kCauseActivation && (type == iec::kTypeInterrogation || type == iec::kTypeCounterInterrogation ||
                                           (iec::IsTerminatedCommand(type) && !select));
}

bool CKTIECAPLayer::OnReceived(int type, int cause, bool negative) {
    if (m_pendingType == 0) return false;
    if (m_pendingType == iec::kTypeRead) {
        // The answer to a read carries the object read, under cause 5.
        if (cause == iec::kCauseRequest || negative) {
            m_pendingType = 0;
            return true;
        }
        return false;
    }
    if (type != m_pendingType) return false;
    const bool ends = negative || cause == iec::kCauseActivationTerm || cause == iec::kCauseDeactivationCon ||
                      (cause == iec::kCauseActivationCon && !m_pendingTerminated);
    if (ends) m_pendingType = 0;
    return ends;
}

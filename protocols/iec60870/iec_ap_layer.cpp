#include "protocols/iec60870/iec_ap_layer.h"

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

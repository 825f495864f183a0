#include "protocols/iec60870/iec103_station.h"

#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"

namespace {

constexpr int kTypeTimeTagged = 1;
constexpr int kTypeRelativeTime = 2;
constexpr int kTypeTimeSync = 6;
constexpr int kTypeInterrogation = 7;
constexpr int kTypeTermination = 8;
constexpr int kTypeGenericData = 10;
constexpr int kTypeGenericIdent = 11;
constexpr int kTypeCommand = 20;
constexpr int kTypeGenericCommand = 21;

constexpr int kCauseTimeSync = 8;
constexpr int kCauseInterrogation = 9;
constexpr int kCauseTermination = 10;
constexpr int kCauseCommandAck = 20;
constexpr int kCauseGenericRead = 42;

// The information number of generic data that answers the general
// interrogation of generic data.
constexpr int kGenericInterrogationData = 0xF4;

int DataClass(const CKTExchangeIEC& e) { return e.GetAPClass() == 1 ? 1 : 2; }

}  // namespace

CKTRTUSimIEC103::CKTRTUSimIEC103(CProtocol& protocol, const RunnerArgs& args) : CKTRTUSimIEC(protocol, args) {}

CKTRTUSimIEC103::~CKTRTUSimIEC103() = default;

void CKTRTUSimIEC103::ReadSettings() {
    CKTRTUSimIEC::ReadSettings();
    if (!m_args.settings) return;
    m_analogLow = m_args.settings->GetOrDefault(CString("analog_low"), static_cast<int>(m_analogLow));
    m_analogHigh = m_args.settings->GetOrDefault(CString("analog_high"), static_cast<int>(m_analogHigh));
}

void CKTRTUSimIEC103::StepObjectValues(CKTExchangeIEC103& point, LONGLONG low, LONGLONG high) {
    DataVector& values = point.ObjectValues();
    DataVector& steps = point.ObjectIncrements();
    const int type = point.GetAPType();
    for (size_t i = 0; i < values.size() && i < steps.size(); ++i) {
        CQorTypeData& v = values[i];
        CQorTypeData& d = steps[i];
        switch (type) {
        case 1:
        case 2: v = static_cast<ULONGLONG>(v.GetValue() ^ d.GetValue()); break;
        case 3:
        case 4:
        case 9:
            if (v.GetType() == TD_DOUBLE || d.GetType() == TD_DOUBLE) {
                double step = d.GetDouble();
                if (v.GetDouble() + step > static_cast<double>(high) && step >= 0) step = -step;
                if (v.GetDouble() + step < static_cast<double>(low) && step <= 0) step = -step;
                v = v.GetDouble() + step;
                d = step;
            } else {
                LONGLONG step = d.GetInt64();
                if (v.GetInt64() + step > high && step >= 0) step = -step;
                if (v.GetInt64() + step < low && step <= 0) step = -step;
                v = v.GetInt64() + step;
                d = step;
            }
            break;
        default: break;
        }
    }
}

int CKTRTUSimIEC103::OwnDataCause(int own) {
    switch (own) {
    case 1:   // spontaneous
    case 2:   // cyclic
    case 3:   // reset FCB
    case 4:   // reset CU
    case 5:   // start/restart
    case 6:   // power on
    case 7:   // test mode
    case 11:  // local operation
    case 12:  // remote operation
        return own;
    default: return 1;
    }
}

void CKTRTUSimIEC103::StepOwnData(CKTExchangeIEC& point) {
    // Queued as the station's own data: its values move on by the rules of
    // 103's measurands and messages.
    if (auto* e = dynamic_cast<CKTExchangeIEC103*>(&point)) StepObjectValues(*e, m_analogLow, m_analogHigh);
}

std::unique_ptr<CKTExchangeIEC103> CKTRTUSimIEC103::Reply(const CKTExchangeIEC103& request, int type, int cause,
                                                          LONG commonAddress) const {
    auto reply = std::make_unique<CKTExchangeIEC103>(request);
    reply->SetAPType(type);
    reply->SetAPCOT(0);
    reply->SetCause(cause);
    reply->SetCommonAddress(commonAddress);
    reply->SetAPVSQ(0x81);
    // The answer names the object the request named.
    if (!request.ReceivedObjectAddresses().empty()) {
        const LONG point = request.ReceivedObjectAddresses().front();
        reply->SetFunctionType((point >> 16) & 0xFF);
        reply->SetInfoNumber((point >> 8) & 0xFF);
    }
    reply->ObjectValues().clear();
    reply->ReceivedObjectAddresses().clear();
    reply->ReceivedObjectValues().clear();
    return reply;
}

int CKTRTUSimIEC103::QueueGroupReplies(const CKTExchangeIEC103& request, int type, int cause, int infoNumber,
                                       LONG linkAddress, LONG commonAddress) {
    std::vector<CKTExchangeIEC103*> points;
    for (CKTExchange* e : Exchanges()) {
        auto* point = dynamic_cast<CKTExchangeIEC103*>(e);
        if (!point || point->GetDLFrame() != iec::kStartVariable || !point->GetAPInterrogation()) continue;
        if (point->GetAPType() != type) continue;
        if (infoNumber != 0 && point->GetInfoNumber() != infoNumber) continue;
        // A point of another station of the line does not answer.
        const LONG own = point->GetValueAt(iec::kLinkAddressValue);
        if (linkAddress != NOT_SET && own != NOT_SET && own != linkAddress) continue;
        points.push_back(point);
    }
    // Generic answers: CONT on all but the last, COUNT alternating.
    int flags = 0x80;
    int lastClass = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const CKTExchangeIEC103& point = *points[i];
        if (i + 1 == points.size()) flags &= ~0x80;
        StepObjectValues(*points[i], m_analogLow, m_analogHigh);
        auto reply = std::make_unique<CKTExchangeIEC103>(point);
        reply->SetAPCOT(0);
        reply->SetCause(cause);
        reply->SetCommonAddress(commonAddress);
        reply->ReceivedObjectAddresses().clear();
        reply->ReceivedObjectValues().clear();
        reply->SetSupplementaryInfo(request.GetScanNumber());
        reply->SetReturnInfoId(request.GetReturnInfoId());
        if (type == kTypeGenericData || type == kTypeGenericIdent) {
            reply->SetGenericDataFlags(flags);
            reply->Elements103().genericIdentFlags = flags;
        }
        lastClass = DataClass(point);
        QueueClassData(std::move(reply), lastClass, linkAddress, true);
        flags ^= 0x40;
    }
    return lastClass;
}

void CKTRTUSimIEC103::AnswerRequest(const CKTMessage& message, CKTExchangeIEC& request, LONG linkAddress) {
    auto* r = dynamic_cast<CKTExchangeIEC103*>(&request);
    if (!r || !m_iec) return;
    const LONG common = m_iec->CommonAddress(message);
    switch (r->GetAPType()) {
    case kTypeTimeSync: {
        // The time as it was set.
        auto reply = Reply(*r, kTypeTimeSync, kCauseTimeSync, common);
        reply->ObjectValues() = r->ReceivedObjectValues();
        QueueClassData(std::move(reply), 1, linkAddress, false);
        break;
    }
    case kTypeInterrogation: {
        DropInterrogationAnswers();
        const int first = QueueGroupReplies(*r, kTypeTimeTagged, kCauseInterrogation, 0, linkAddress, common);
        const int second = QueueGroupReplies(*r, kTypeRelativeTime, kCauseInterrogation, 0, linkAddress, common);
        // The termination goes behind the answers: in class 2 when any of
        // them waits there.
        auto end = Reply(*r, kTypeTermination, kCauseTermination, common);
        QueueClassData(std::move(end), first == 2 || second == 2 ? 2 : 1, linkAddress, true);
        break;
    }
    case kTypeCommand: {
        // The acknowledgement: the commanded state as a time-tagged message.
        auto ack = Reply(*r, kTypeTimeTagged, kCauseCommandAck, common);
        if (!r->ReceivedObjectValues().empty()) {
            CQorTypeData state(static_cast<LONGLONG>(r->ReceivedObjectValues().front().GetValue() & 3), 2, TD_BITS);
            ack->ObjectValues() = {state};
        }
        ack->SetSupplementaryInfo(r->GetReturnInfoId());
        QueueClassData(std::move(ack), 1, linkAddress, false);
        break;
    }
    case kTypeGenericCommand: {
        if (r->ReceivedObjectAddresses().empty()) break;
        const LONG point = r->ReceivedObjectAddresses().front();
        if ((point & 0xFFFF) <= 0xEFFF) break;
        const int function = (point >> 8) & 0xFF;
        switch (function) {
        case 0xF0:
        case 0xF1:
        case 0xF4:
            DropInterrogationAnswers();
            QueueGroupReplies(*r, kTypeGenericData, kCauseGenericRead, function, linkAddress, common);
            break;
        case 0xF3:
            DropInterrogationAnswers();
            QueueGroupReplies(*r, kTypeGenericIdent, kCauseGenericRead, function, linkAddress, common);
            break;
        case 0xF5: {
            DropInterrogationAnswers();
            const int last = QueueGroupReplies(*r, kTypeGenericData, kCauseInterrogation, kGenericInterrogationData,
                                               linkAddress, common);
            // The termination: generic data without data sets, the
            // command's return identifier.
            auto end = Reply(*r, kTypeGenericData, kCauseTermination, common);
            end->GenericIdentNumbers().clear();
            end->KindsOfDescription().clear();
            end->DataDescriptions().clear();
            end->IdentData().clear();
            end->SetGenericDataFlags(0);
            end->SetReturnInfoId(r->GetReturnInfoId());
            QueueClassData(std::move(end), last == 2 ? 2 : 1, linkAddress, true);
            break;
        }
        default: break;
        }
        break;
    }
    default: break;
    }
}

int CKTRTUSimIEC103::TransmitElement(CQorBitArray& frameBits, CKTExchange* exchange, ComponentList& components,
                                     const ValueList& paramValues, int channel) {
    if (auto* e = dynamic_cast<CKTExchangeIEC103*>(exchange); e && e->GetAPType() == kTypeGenericData) {
        // Generic data goes out on its own only as the answer to a general
        // interrogation of generic data would carry it.
        if (e->GetInfoNumber() != kGenericInterrogationData) return 0;
        e->SetGenericDataFlags(0);
    }
    return CKTRTUSimIEC::TransmitElement(frameBits, exchange, components, paramValues, channel);
}

// ---- the protocol's runners ------------------------------------------------------------------

std::unique_ptr<CKTMasterSim> CProtocolAsynchIEC_103::CreateMasterSim(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSimIEC>(*this, args);
}

std::unique_ptr<CKTMasterSend> CProtocolAsynchIEC_103::CreateMasterSend(const RunnerArgs& args) {
    return std::make_unique<CKTMasterSendIEC>(*this, args);
}

std::unique_ptr<CKTMasterControl> CProtocolAsynchIEC_103::CreateMasterControl(const RunnerArgs& args) {
    return std::make_unique<CKTMasterControlIEC>(*this, args);
}

std::unique_ptr<CKTRTUSim> CProtocolAsynchIEC_103::CreateRtuSim(const RunnerArgs& args) {
    return std::make_unique<CKTRTUSimIEC103>(*this, args);
}

/*
 * Keeps the sequence numbers, windows and timers of one 104 connection as a state machine without
 * socket or clock: control fields and times go in, control fields to send and a reason to close
 * come out. A caller asks PrepareSend for a control field, transmits the APDU and reports the same
 * field to OnSent, because PrepareSend changes nothing and V(S) advances in OnSent. OnReceived and
 * OnTick answer with a Reaction; once that holds a reason to close, the counters and timers are
 * already back to 0.
 */
#include "protocols/iec60870/iec_link104.h"

#include "platform/string_table.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/iec_strings.h"

namespace {

constexpr int kModulo = 32768;
// Each act bit shifted left by one is its con bit: 04h gives 08h, 10h gives 20h, 40h gives 80h.
// OnSent builds on this.
constexpr DWORD kActBits = 0x04 | 0x10 | 0x40;
constexpr DWORD kConBits = 0x08 | 0x20 | 0x80;

// Steps forward from one number to the other across the wrap: from 32766 to 1 the remainder is
// -32765, and adding 32768 gives 3.
int Distance(int from, int to) { return ((to - from) % kModulo + kModulo) % kModulo; }

}  // namespace

bool CKTIECDataLink104::Forced(LONG bit) {
    const LONG f = m_settings.forceError;
    if (!(f & bit)) return false;
    if (f > 0) return true;
    m_draw = m_draw * 1103515245u + 12345u;
    return (m_draw >> 16) % 10 == 0;
}

void CKTIECDataLink104::Acknowledge(Reaction& r) {
    if (m_vr == m_ackSent || Forced(16)) return;
    r.send.push_back(iec::SControl(m_vr));
    // Moves as soon as the acknowledgement is queued, so a second call in the same reaction adds
    // nothing.
    m_ackSent = m_vr;
    m_t2 = 0;
}

void CKTIECDataLink104::Reset() {
    m_vs = m_vr = m_ackSent = m_ackReceived = 0;
    m_started = false;
    m_awaitedCon = 0;
    m_t1 = m_t2 = m_t3 = 0;
}

void CKTIECDataLink104::Open(LONGLONG nowMs) {
    Reset();
    m_t3 = nowMs + m_settings.t3Ms;
}

int CKTIECDataLink104::Outstanding() const { return Distance(m_ackReceived, m_vs); }

int CKTIECDataLink104::Unacknowledged() const { return Distance(m_ackSent, m_vr); }

std::optional<DWORD> CKTIECDataLink104::PrepareSend(DWORD control) const {
    switch (iec::FormatOf(control)) {
    case iec::ApciFormat::I:
        if (m_settings.startRequired && !m_started) return std::nullopt;
        // With k 12, V(S) 4 and 32760 acknowledged, 12 APDUs are outstanding and the next is
        // refused.
        if (Outstanding() >= m_settings.k) return std::nullopt;
        return iec::IControl(m_vs, m_vr);
    case iec::ApciFormat::S:
        if (m_settings.startRequired && !m_started) return std::nullopt;
        return iec::SControl(m_vr);
    case iec::ApciFormat::U: break;
    }
    return control;
}

std::optional<DWORD> CKTIECDataLink104::AckBefore(DWORD control) const {
    if (iec::FormatOf(control) == iec::ApciFormat::U && (control & 0x30) && m_vr != m_ackSent &&
        !(m_settings.forceError & 16))
        return iec::SControl(m_vr);
    return std::nullopt;
}

void CKTIECDataLink104::OnSent(DWORD control, LONGLONG nowMs) {
    switch (iec::FormatOf(control)) {
    case iec::ApciFormat::I:
        if (!Forced(2)) {
            m_vs = (iec::SendSequence(control) + 1) % kModulo;
            if (Forced(1)) {
                m_draw = m_draw * 1103515245u + 12345u;
                if ((m_draw >> 16) % 10 == 0) m_vs = (m_vs + 1) % kModulo;
            }
        }
        m_ackSent = iec::ReceiveSequence(control);
        m_t2 = 0;
        // A running t1 is left alone, or steady sending would keep pushing the deadline away.
        if (m_t1 == 0) m_t1 = nowMs + m_settings.t1Ms;
        break;
    case iec::ApciFormat::S:
        m_ackSent = iec::ReceiveSequence(control);
        m_t2 = 0;
        break;
    case iec::ApciFormat::U:
        if (control & kActBits) {
            m_awaitedCon |= (control & kActBits) << 1;
            if (m_t1 == 0) m_t1 = nowMs + m_settings.t1Ms;
        }
        break;
    }
}

CKTIECDataLink104::Reaction CKTIECDataLink104::Disconnect(UINT reason) {
    Reaction r;
    r.disconnect = CStringTable::Load(reason);
    Reset();
    return r;
}

CKTIECDataLink104::Reaction CKTIECDataLink104::OnReceived(DWORD control, LONGLONG nowMs) {
    Reaction r;
    m_t3 = nowMs + m_settings.t3Ms;
    const iec::ApciFormat format = iec::FormatOf(control);
    if (format == iec::ApciFormat::I || format == iec::ApciFormat::S) {
        // N(R) acknowledges own I-format APDUs; one outside those sent is a
        // protocol error that ends the connection.
        const int nr = iec::ReceiveSequence(control);
        // With 5 acknowledged and V(S) 8, an N(R) of 5 to 8 passes; 9 gives 4 and 4 gives 32767,
        // both above the 3 outstanding.
        if (Distance(m_ackReceived, nr) > Outstanding()) return Disconnect(iec_strings::kSequenceError);
        m_ackReceived = nr;
        // t1 serves I-format APDUs and U-format acts alike, so it stops only when neither is
        // waiting.
        if (m_ackReceived == m_vs && m_awaitedCon == 0) m_t1 = 0;
        if (m_ackReceived != m_vs && m_t1 != 0) m_t1 = nowMs + m_settings.t1Ms;
    }
    if (format == iec::ApciFormat::I) {
        if (iec::SendSequence(control) != m_vr) {
            Acknowledge(r);
            Reaction closed = Disconnect(iec_strings::kSequenceError);
            closed.send = std::move(r.send);
            return closed;
        }
        // V(R) stays, so the following N(S) no longer matches and closes the connection.
        if (Forced(8)) return r;
        m_vr = (m_vr + 1) % kModulo;
        // t2 runs from the first unacknowledged reception; later ones do not extend it.
        if (m_t2 == 0) m_t2 = nowMs + m_settings.t2Ms;
        if (Unacknowledged() >= m_settings.w) Acknowledge(r);
        return r;
    }
    if (format == iec::ApciFormat::S) return r;
    // U format: an act is confirmed, a confirmation ends its wait.
    if (control & kActBits) {
        // 03h marks the U format; a TESTFR act 43h is thus answered with 83h.
        DWORD reply = 0x03;
        if (control & 0x04) {
            reply |= 0x08;
            m_started = true;
        }
        if (control & 0x10) {
            // Receptions are acknowledged before data transfer stops.
            Acknowledge(r);
            reply |= 0x20;
            m_started = false;
        }
        if (control & 0x40) reply |= 0x80;
        if (!Forced(32)) r.send.push_back(reply);
    }
    if (control & kConBits) {
        m_awaitedCon &= ~(control & kConBits);
        if (m_awaitedCon == 0 && m_ackReceived == m_vs) m_t1 = 0;
    }
    return r;
}

CKTIECDataLink104::Reaction CKTIECDataLink104::OnTick(LONGLONG nowMs) {
    Reaction r;
    if (m_t1 != 0 && nowMs >= m_t1) {
        return Disconnect(m_ackReceived != m_vs ? iec_strings::kSendTimeout : iec_strings::kNoUnnumberedCon);
    }
    if (m_t2 != 0 && nowMs >= m_t2) {
        m_t2 = 0;
        Acknowledge(r);
    }
    if (m_t3 == 0) m_t3 = nowMs + m_settings.t3Ms;
    if (nowMs >= m_t3) {
        m_t3 = nowMs + m_settings.t3Ms;
        // No second TESTFR goes out while one is unconfirmed; t1 ends that wait.
        if (!(m_awaitedCon & 0x80)) r.send.push_back(iec::kTestFrAct);
    }
    return r;
}

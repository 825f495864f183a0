/*
 * Keeps the frame count bit for both roles of an FT 1.2 link and builds control octets and answers
 * from it. The primary side flips its bit in OnAnswer and not when sending, so a frame repeated
 * for want of an answer carries the same bit. The secondary side compares that bit in OnPrimary;
 * Repeat depends on RememberAnswer having stored the last frame.
 */
#include "protocols/iec60870/iec_link_ft12.h"

#include "protocols/iec60870/iec_link.h"

bool CKTIECDataLink::CarriesFcv(int function) {
    return function == 2 || function == 3 || function == 10 || function == 11;
}

bool CKTIECDataLink::IsAnswerTo(int primaryFunction, bool single, BYTE answerControl) {
    if (single) return primaryFunction != 9;
    const int function = answerControl & iec::kCtlFunction;
    if (function == 14 || function == 15) return true;
    switch (primaryFunction) {
    case 9: return function == 11;
    case 10:
    case 11: return function == 8 || function == 9;
    default: return function == 0 || function == 1;
    }
}

BYTE CKTIECDataLink::PrimaryControl(int function) const {
    BYTE c = static_cast<BYTE>(iec::kCtlPrm | (function & iec::kCtlFunction));
    if (CarriesFcv(function)) c |= static_cast<BYTE>(iec::kCtlFcv | (m_fcb ? iec::kCtlFcb : 0));
    if (m_settings.balanced && m_settings.directionAb) c |= iec::kCtlDir;
    return c;
}

void CKTIECDataLink::OnAnswer(BYTE answerControl, int primaryFunction) {
    m_lastAcd = (answerControl & iec::kCtlFcb) != 0 && !m_settings.balanced;
    if (primaryFunction == 0 || primaryFunction == 7) {
        // After a reset the first FCV frame carries FCB 1.
        m_fcb = true;
        return;
    }
    if (CarriesFcv(primaryFunction)) m_fcb = !m_fcb;
}

CKTIECDataLink::Answer CKTIECDataLink::OnPrimary(BYTE control) {
    const int function = control & iec::kCtlFunction;
    switch (function) {
    case 0:  // reset of remote link
    case 7:
        m_reset = true;
        m_expectedFcb = true;
        // An answer from before the reset must not be repeated to a frame after it.
        m_lastAnswer.clear();
        return Answer::Ack;
    case 1: return Answer::Ack;  // reset of user process
    case 9: return Answer::StatusOfLink;
    case 4: return Answer::None;
    case 2:
    case 3:
    case 10:
    case 11: break;
    default: return Answer::None;
    }
    if (control & iec::kCtlFcv) {
        const bool fcb = (control & iec::kCtlFcb) != 0;
        // After a reset FCB 1 is expected; a frame with it sets the expectation to 0, so the same
        // frame again differs and gets Repeat. Without a reset or a kept answer the bit is taken
        // as it comes.
        if (m_reset && fcb != m_expectedFcb && !m_lastAnswer.empty()) return Answer::Repeat;
        m_expectedFcb = !fcb;
    }
    if (function == 3 && (m_settings.forceError & 64)) {
        bool forced = m_settings.forceError > 0;
        if (!forced) {
            m_draw = m_draw * 1103515245u + 12345u;
            forced = (m_draw >> 16) % 10 == 0;
        }
        if (forced) return Answer::None;
    }
    return function == 10 || function == 11 ? Answer::ClassData : Answer::Ack;
}

BYTE CKTIECDataLink::SecondaryControl(int function) const {
    BYTE c = static_cast<BYTE>(function & iec::kCtlFunction);
    if (m_acdToSend && !m_settings.balanced) c |= iec::kCtlFcb;
    if (m_settings.balanced && m_settings.directionAb) c |= iec::kCtlDir;
    return c;
}

int CKTIECDataLink::SecondaryStart(int function) const {
    // E5h has no control octet to carry ACD, so waiting class 1 data forces a fixed frame.
    if (function == 0 && m_settings.shortAck && !m_acdToSend) return iec::kSingleAck;
    return function == 8 ? iec::kStartVariable : iec::kStartFixed;
}

// CKTIECDataLink: the FT 1.2 link procedures of IEC 870-5-2 that a
// simulated station runs on its line, apart from the line itself: the frame
// count bit of each link, the access demand bit, and what a secondary
// station answers to each primary function.
//
// A link is one direction of primary frames: on an unbalanced line the
// controlling station's, on a balanced line each station's own. The
// primary station sends FCB alternating over the frames of FCV-carrying
// functions (user data with confirmation, class requests) once the link is
// reset, and repeats a frame with the same FCB when its answer was lost;
// the secondary station answers a frame whose FCB has not changed with the
// answer it gave before, without acting on it a second time.
//
// The class decides and the runner acts (the frames, their addresses and
// the application data are the runner's). Owned by one runner and used from
// its monitor thread only: nothing of it is shared between simulators.
#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

class CKTIECDataLink {
public:
    struct Settings {
        bool balanced = false;
        bool directionAb = false;  // the DIR bit this station sends on a balanced line
        bool shortAck = false;     // an ACK without access demand goes as the single character E5h
        // "force_error" bit 64: no ACK to user data with confirmation (a
        // negative setting: one time in ten).
        LONG forceError = 0;
    };

    // What a secondary station answers to a primary frame.
    enum class Answer {
        None,          // nothing (user data without confirmation, an unknown function)
        Ack,           // ACK (function 0), or E5h where it may
        StatusOfLink,  // function 11
        ClassData,     // the application answers: user data (8) or no data (9)
        Repeat,        // the same frame as the last answer (a repeated FCB)
    };

    CKTIECDataLink() = default;
    explicit CKTIECDataLink(const Settings& settings) : m_settings(settings) {}
    void Configure(const Settings& settings) { m_settings = settings; }
    const Settings& GetSettings() const { return m_settings; }

    // Whether a primary frame of this function carries FCV (and so FCB):
    // user data with confirmation and the class requests.
    static bool CarriesFcv(int function);

    // Whether a secondary frame (E5h with `single`) can answer a primary
    // frame of this function: the status of link answers a request for it,
    // ACK or NACK the resets and user data, user data or "no data" the class
    // requests; E5h anything but a status request, and "link not working"
    // or "not implemented" anything. Any other answer is the late answer to
    // an earlier frame.
    static bool IsAnswerTo(int primaryFunction, bool single, BYTE answerControl);

    // ---- the primary station
    // The control octet of a primary frame of this function: PRM, FCV for
    // the functions that carry it (2, 3, 10, 11), FCB of the link, DIR on a
    // balanced line.
    BYTE PrimaryControl(int function) const;
    // The secondary station's answer (its control octet; E5h as 0) to the
    // last primary frame arrived: an FCV frame is done, the next one goes
    // with the other FCB; a reset link starts FCB at 1.
    void OnAnswer(BYTE answerControl, int primaryFunction);
    // The ACD bit of the last answer: class 1 data waits.
    bool AccessDemand() const { return m_lastAcd; }
    // The class the next poll asks for: 10 (class 1) while access is
    // demanded, else 11.
    int NextClassRequest() const { return m_lastAcd ? 10 : 11; }

    // ---- the secondary station
    // A primary frame of the other station: how to answer it.
    Answer OnPrimary(BYTE control);
    // The control octet of an answer with this function, with ACD set when
    // class 1 data waits and DIR on a balanced line. 0 with shortAck for an
    // ACK without access demand means E5h (SecondaryStart tells).
    BYTE SecondaryControl(int function) const;
    int SecondaryStart(int function) const;
    void SetClass1Waiting(bool waiting) { m_acdToSend = waiting; }
    // The frame the last answer went out as, kept to repeat it.
    void RememberAnswer(std::vector<BYTE> frame) { m_lastAnswer = std::move(frame); }
    const std::vector<BYTE>& LastAnswer() const { return m_lastAnswer; }
    bool IsReset() const { return m_reset; }

private:
    Settings m_settings;
    // Primary side.
    bool m_fcb = true;
    bool m_lastAcd = false;
    // Secondary side.
    bool m_reset = false;
    bool m_expectedFcb = true;
    bool m_acdToSend = false;
    std::vector<BYTE> m_lastAnswer;
    unsigned m_draw = 12345;
};

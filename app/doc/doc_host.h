// IDocHost: what the document asks of the windows that show it. The
// windows implement it; tests fake it. The document never includes a window
// toolkit: everything it needs from the screen goes through here.
#pragma once

#include <vector>

#include "app/doc/view_hint.h"
#include "platform/cstring.h"
#include "platform/string_table.h"
#include "platform/types.h"

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No, Retry };

// The answer a box gives when it is not shown: its first button.
inline MsgAnswer DefaultAnswer(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel: return MsgAnswer::Yes;
    case MsgButtons::RetryCancel: return MsgAnswer::Retry;
    default: return MsgAnswer::Ok;
    }
}

// A message box the document wants shown.
struct DocPrompt {
    UINT id = 0;                // string-table id of the text; 0: text below
    std::vector<CString> args;  // stand in for %1, %2, ... of the text
    CString text;
    MsgIcon icon = MsgIcon::Warning;
    MsgButtons buttons = MsgButtons::Ok;
    bool always = false;  // asked even while message boxes are off

    // The text as shown: the string of id (or text) with each %n replaced by
    // argument n; a %n without an argument stays as it is.
    CString Text() const {
        const CString source = id ? CStringTable::Load(id) : text;
        CString out;
        for (int i = 0; i < source.GetLength(); ++i) {
            const char c = source.GetAt(i);
            const char d = source.GetAt(i + 1);
            if (c == '%' && d >= '1' && d <= '9' && static_cast<size_t>(d - '1') < args.size()) {
                out += args[static_cast<size_t>(d - '1')];
                ++i;
            } else {
                out += c;
            }
        }
        return out;
    }
};

class IDocHost {
public:
    virtual ~IDocHost() = default;

    // ---- safe from any thread: queued for the GUI thread, where the main
    // frame hands each to its current document in the order posted.
    // UpdateAllViews (no sender, hint, payload).
    virtual void PostUpdateAllViews(int hint, HintPayload payload = {}) = 0;
    // The Stop command.
    virtual void PostStopCommand() = 0;
    // ConnectPorts.
    virtual void PostConnectPorts() = 0;
    virtual void Beep() = 0;

    // ---- GUI thread only
    // Shows a message box and returns the answer.
    virtual MsgAnswer Ask(const DocPrompt& prompt) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // This document became the current one (true) or stopped being it
    // (false, when it closes).
    virtual void SetCurrent(bool current) = 0;
    // The document closes: its property sheets are hidden.
    virtual void HideSheetFrames() = 0;
    // The protocol or the runner changed: the main window's title is made again.
    virtual void UpdateFrameTitle() = 0;

    // ---- the settings profile (GUI thread): the user's choices that
    // outlive a document. A host without a profile keeps nothing.
    virtual int GetProfileInt(const char* section, const char* entry, int defaultValue) { return defaultValue; }
    virtual void WriteProfileInt(const char* section, const char* entry, int value) {}
    virtual CString GetProfileString(const char* section, const char* entry) { return CString(); }
    virtual void WriteProfileString(const char* section, const char* entry, const CString& value) {}
};

// Asks through the host, or, while the document's message boxes are off,
// answers at once with the box's first button (a prompt marked always is
// asked all the same).
inline MsgAnswer AskUser(IDocHost& host, bool boxesOn, const DocPrompt& prompt) {
    if (!boxesOn && !prompt.always) return DefaultAnswer(prompt.buttons);
    return host.Ask(prompt);
}

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
    explicit CWaitCursor(IDocHost& host) : m_host(host) { m_host.BeginWaitCursor(); }
    ~CWaitCursor() { m_host.EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    IDocHost& m_host;
};

// What the document calls on its views and on the main frame.
#pragma once

#include "app/doc/view_hint.h"

class IDocObserver {
public:
    virtual ~IDocObserver() = default;

    // A hint from the document; sender is the observer that caused it (null
    // when the document or a worker did). Always called on the GUI thread.
    // The document calls its observers in the order they were added; the
    // main frame adds itself when the document becomes current, before any
    // view, so it sees every hint first.
    virtual void OnUpdate(IDocObserver* sender, int hint, const HintPayload& payload) = 0;
    // A view of the line's messages (raw or interpreted), the only kind
    // told when the message store drops a laid-out message.
    virtual bool IsLineMonitorView() const { return false; }
};

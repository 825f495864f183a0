// CProtocolHolder: the document's owner of its current protocol object. It
// turns a protocol id into an object through the protocol registry and
// answers the name and id questions of the document and the Select Protocol
// command.
//
// Name questions are about registered ids only: an id in the protocol table
// whose class is not linked into the program has no names here.
#pragma once

#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CProtocol;

class CProtocolHolder {
public:
    CProtocolHolder();
    ~CProtocolHolder();
    CProtocolHolder(const CProtocolHolder&) = delete;
    CProtocolHolder& operator=(const CProtocolHolder&) = delete;

    // Makes the registered protocol of the id current and returns TRUE. When
    // the id is not registered, or its factory makes no object, returns FALSE
    // and the holder keeps its current protocol and id.
    BOOL SelectProtocol(int id);

    // The current protocol; null until a protocol was selected.
    CProtocol* GetProtocol() const { return m_protocol.get(); }

    // A new object of the registered protocol with that display name, owned
    // by the caller; null when none has it.
    std::unique_ptr<CProtocol> CreateByDisplayName(const CString& displayName) const;

    // The current id; without one, the id of the first registered protocol
    // (ascending id) named "Binary"; -1 when there is none.
    int GetProtocolId() const;

    // The first registered id, in ascending order, whose display name is
    // exactly the text (case-sensitive); -1 when none.
    static int IdFromDisplayName(const CString& displayName);

    // Names of a registered id; empty when it is not registered.
    static CString DisplayNameOf(int id);
    static CString KeyNameOf(int id);
    static CString ShortNameOf(int id);

    // Clears the list, then the display name of every registered protocol in
    // ascending id order, each name once (an id without a table row has no
    // name to list).
    static void ListDisplayNames(std::vector<CString>& names);

private:
    std::unique_ptr<CProtocol> m_protocol;
    int m_id = -1;
};

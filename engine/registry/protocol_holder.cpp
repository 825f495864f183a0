/*
 * Turns protocol ids and display names into protocol objects by way of the registry. Id questions
 * use a direct map lookup, while name questions walk the registry and ask each element for its
 * name. Selecting replaces the held object; the other methods leave the holder unchanged.
 */
#include "engine/registry/protocol_holder.h"

#include <algorithm>

#include "engine/protocol/protocol.h"
#include "engine/registry/proto_factory.h"

namespace {

// Must equal a display name exactly, including case: "BINARY" would not be found.
constexpr const char* kDefaultProtocolName = "Binary";

const CKTPFElem* RegisteredElem(int id) {
    const ProtocolRegistryMap& registry = ProtocolRegistry();
    const auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

const CKTPFElem* ElemByDisplayName(const CString& displayName) {
    for (const auto& [id, elem] : ProtocolRegistry())
        if (elem->GetDisplayName() == displayName) return elem;
    return nullptr;
}

}  // namespace

CProtocolHolder::CProtocolHolder() = default;
CProtocolHolder::~CProtocolHolder() = default;

BOOL CProtocolHolder::SelectProtocol(int id) {
    const CKTPFElem* elem = RegisteredElem(id);
    if (!elem) return FALSE;
    std::unique_ptr<CProtocol> protocol = elem->Create();
    if (!protocol) return FALSE;
    // Both members change only once the new object exists. The previous object is destroyed here,
    // so pointers taken from GetProtocol before this are no longer valid.
    m_protocol = std::move(protocol);
    m_id = id;
    return TRUE;
}

std::unique_ptr<CProtocol> CProtocolHolder::CreateByDisplayName(const CString& displayName) const {
    const CKTPFElem* elem = ElemByDisplayName(displayName);
    return elem ? elem->Create() : nullptr;
}

int CProtocolHolder::GetProtocolId() const {
    if (m_id != -1) return m_id;
    // This fallback only answers the question: nothing is selected, and GetProtocol still returns
    // null.
    return IdFromDisplayName(kDefaultProtocolName);
}

int CProtocolHolder::IdFromDisplayName(const CString& displayName) {
    const CKTPFElem* elem = ElemByDisplayName(displayName);
    return elem ? elem->GetId() : -1;
}

CString CProtocolHolder::DisplayNameOf(int id) {
    const CKTPFElem* elem = RegisteredElem(id);
    return elem ? elem->GetDisplayName() : CString();
}

CString CProtocolHolder::KeyNameOf(int id) {
    const CKTPFElem* elem = RegisteredElem(id);
    return elem ? elem->GetKeyName() : CString();
}

CString CProtocolHolder::ShortNameOf(int id) {
    const CKTPFElem* elem = RegisteredElem(id);
    return elem ? elem->GetShortName() : CString();
}

void CProtocolHolder::ListDisplayNames(std::vector<CString>& names) {
    names.clear();
    for (const auto& [id, elem] : ProtocolRegistry()) {
        CString name = elem->GetDisplayName();
        // The search of the list so far keeps a repeated name at the place of its lowest id.
        if (!name.IsEmpty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
}

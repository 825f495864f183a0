/*
 * Keeps the map from protocol id to registration element and lets each element add and remove
 * itself. Creation is passed to the element's factory, and names are looked up by id in the
 * protocol table.
 */
#include "engine/registry/proto_factory.h"

#include "engine/protocol/protocol.h"
#include "engine/registry/protocol_table.h"

ProtocolRegistryMap& ProtocolRegistry() {
    static ProtocolRegistryMap registry;
    return registry;
}

CKTPFElem::CKTPFElem(int id, CKTProtoFactoryAbstract* factory) : m_id(id), m_factory(factory) {
    ProtocolRegistry().emplace(id, this);  // an id already present keeps its element
}

CKTPFElem::~CKTPFElem() {
    ProtocolRegistryMap& registry = ProtocolRegistry();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (it->second == this) {
            // Erasing invalidates the iterator, so the loop must end here. An element has one
            // entry at most.
            registry.erase(it);
            break;
        }
    }
}

std::unique_ptr<CProtocol> CKTPFElem::Create() const { return m_factory ? m_factory->Create() : nullptr; }

CString CKTPFElem::GetDisplayName() const { return ProtocolDisplayName(m_id); }
CString CKTPFElem::GetKeyName() const { return ProtocolKeyName(m_id); }
CString CKTPFElem::GetShortName() const { return ProtocolShortName(m_id); }

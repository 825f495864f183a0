// The protocol registry: which protocol class serves which protocol id.
//
// A protocol family registers each id it serves with one static factory
// object in its own source file:
//
//     static CKTProtoFactory<CProtocolModbus, 64> s_modbusFactory;
//
// The factory's registration element enters (id, element) into the registry
// while static objects are built, before main runs, and leaves it when they
// are destroyed at exit. Every layer is an object library, so no factory is
// dropped by the linker; the registry itself is a function-local static, so
// it exists before the first registration whatever the order in which the
// source files are initialised.
//
// The first registration of an id wins: a later element with the same id is
// not entered, and destroying it leaves the first in place.
//
// Registration happens before main; afterwards the registry is only read.
#pragma once

#include <map>
#include <memory>

#include "platform/cstring.h"
#include "platform/types.h"

class CProtocol;
class CKTPFElem;

// The factory interface: a new protocol object, or null.
class CKTProtoFactoryAbstract {
public:
    virtual ~CKTProtoFactoryAbstract() = default;
    virtual std::unique_ptr<CProtocol> Create() = 0;
};

// Protocol id -> registration element (not owned), in ascending id order.
using ProtocolRegistryMap = std::map<int, CKTPFElem*>;

// The process-wide registry.
ProtocolRegistryMap& ProtocolRegistry();

// One registration: a protocol id and the factory that serves it.
class CKTPFElem {
public:
    // Enters (id, this) into the registry unless the id is there already.
    CKTPFElem(int id, CKTProtoFactoryAbstract* factory);
    // Removes this element's entry, if the registry holds it.
    virtual ~CKTPFElem();
    CKTPFElem(const CKTPFElem&) = delete;
    CKTPFElem& operator=(const CKTPFElem&) = delete;

    int GetId() const { return m_id; }
    CKTProtoFactoryAbstract* GetFactory() const { return m_factory; }
    std::unique_ptr<CProtocol> Create() const;

    // The id's names from the protocol table; empty when the table lacks it.
    CString GetDisplayName() const;
    CString GetKeyName() const;
    CString GetShortName() const;

private:
    int m_id;
    CKTProtoFactoryAbstract* m_factory;  // not owned
};

// The factory of one protocol class under one id. Create makes the object
// with its default constructor, ready for CProtocol::Configure.
template <class TProtocol, int Id>
class CKTProtoFactory : public CKTProtoFactoryAbstract {
public:
    CKTProtoFactory() : m_elem(Id, this) {}
    std::unique_ptr<CProtocol> Create() override { return std::make_unique<TProtocol>(); }
    const CKTPFElem& GetElem() const { return m_elem; }

private:
    CKTPFElem m_elem;
};

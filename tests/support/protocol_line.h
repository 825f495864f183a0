// Test support: any protocol set up from the installed protocol data
// ("Protocol.prm", "Protocol.cfg") as a new document on it sets it up, by
// protocol id, with its exchange templates; frames encoded from a template
// and read back through the receive path as a port reads them. No test
// framework here, so fuzz targets and benchmarks use it too.
#pragma once

#include <memory>
#include <vector>

#include "core/message.h"
#include "engine/registry/proto_factory.h"
#include "tests/support/protocol_data.h"
#include "tests/support/receive_fixtures.h"

namespace kxtest {

using Octets = std::vector<BYTE>;

struct ProtocolLine : ProtocolSetup {
    std::unique_ptr<CProtocol> protocol;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    CString shortName, keyName;
    bool loaded = false;  // the section and at least one template were read

    explicit ProtocolLine(int protocolId) {
        const auto it = ProtocolRegistry().find(protocolId);
        if (it == ProtocolRegistry().end()) return;
        protocol = it->second->Create();
        shortName = it->second->GetShortName();
        keyName = it->second->GetKeyName();
        settings.SetInt(CString("protocol"), protocolId);
        if (!LoadProtocolSection(shortName, *this)) return;
        Configure(*protocol);
        owned = LoadTemplates(keyName, *protocol, components.size());
        for (auto& e : owned) exchanges.push_back(e.get());
        protocol->SetExchangeList(&exchanges);
        loaded = !exchanges.empty();
    }

    CProtocol& p() { return *protocol; }
    template <class P>
    P* As() {
        return dynamic_cast<P*>(protocol.get());
    }
    // Configures the protocol again, after a change to the dictionaries.
    void Reconfigure() { Configure(*protocol); }

    CKTExchange* Find(const char* name) const {
        for (CKTExchange* e : exchanges)
            if (e->GetName() == name) return e;
        return nullptr;
    }

    // The words of one direction of the exchange as octets (the low octet of
    // each word); empty when it would not encode. answering: the values of
    // the request a response answers.
    Octets Encode(CKTExchange& exchange, int direction, const ValueList& answering = {}) {
        int index = exchange.DirectionRange(0, direction).first;
        CQorBitArray buffer;
        if (protocol->EncodeExchange(buffer, exchange, index, components, answering, direction) != 0) return {};
        const int bits = protocol->WordBits();
        Octets out;
        UINT at = 0;
        while (static_cast<LONG>(at) + bits <= buffer.GetBitLength()) {
            ULONGLONG word = 0;
            for (int b = 0; b < bits; ++b) word |= static_cast<ULONGLONG>(buffer.ReadBitsLsbFirst(&at, 1)) << b;
            out.push_back(static_cast<BYTE>(word));
        }
        return out;
    }

    // Reads a frame of characters as a port does; endOfData: the line went
    // quiet after them. requestValues: the parameters of the request a
    // response answers (LastMessageValues on a real line).
    Received Decode(const Octets& frame, CKTMessage& message, int direction, BOOL endOfData = TRUE,
                    const ValueList& requestValues = {}) {
        std::vector<RxChar> chars;
        for (BYTE b : frame) chars.push_back({b});
        return DecodeChars(chars, message, direction, endOfData, requestValues);
    }
    Received DecodeChars(const std::vector<RxChar>& chars, CKTMessage& message, int direction, BOOL endOfData = TRUE,
                         const ValueList& requestValues = {}) {
        CQorBitArray records;
        message.GetParamValues() = requestValues;
        return Receive(*protocol, records, &exchanges, components, chars, message, direction, endOfData);
    }
};

// One point value of a decoded message: its element kind, point type, point
// number and value.
struct LinePoint {
    int kind;
    int type;
    int number;
    LONGLONG value;
    bool operator==(const LinePoint&) const = default;
};

// Every value of the message that an element of points gave, in order.
inline std::vector<LinePoint> PointsOf(const CKTMessage& m) {
    std::vector<LinePoint> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0;
        int format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format) || !IsPointKind(kind)) continue;
        out.push_back({kind, key.Get(PointKey::PointType), key.Get(PointKey::PointNumber), value.GetInt64()});
    }
    return out;
}

// Parameter `index` of the message; NOT_SET when it has none.
inline LONG ParamAt(const CKTMessage& m, int index) {
    const auto& v = m.GetParamValues();
    return index >= 0 && static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : NOT_SET;
}

}  // namespace kxtest

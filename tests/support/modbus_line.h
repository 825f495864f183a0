// Test support: a Modbus protocol object set up from the installed protocol
// data as a new document sets it up, with its exchange templates; frames
// built by hand (CRC, LRC, MBAP) and read back into interpreted messages.
// No test framework here, so the benchmark and the fuzz target can use it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/message.h"
#include "core/struct_stream.h"
#include "core/value_text.h"
#include "engine/registry/proto_factory.h"
#include "engine/registry/protocol_table.h"
#include "protocols/modbus/protocol_modbus.h"
#include "tests/support/protocol_results.h"
#include "tests/support/receive_fixtures.h"

namespace kxtest {

using Octets = std::vector<BYTE>;

// The installed protocol files: beside the executables of the build.
inline CString ModbusDataPath(const char* file) {
#ifdef KX_BUILD_DIR
    return CString(KX_BUILD_DIR) + "/" + file;
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return CString((self.parent_path() / file).string());
#endif
}

// One of the three Modbus protocols, configured from "Protocol.prm" and
// holding the templates of "Protocol.cfg".
struct ModbusLine {
    std::unique_ptr<CProtocol> protocol;
    CKTDict defaults, options, pointInfo, settings;
    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    bool loaded = false;

    explicit ModbusLine(int protocolId) {
        const auto it = ProtocolRegistry().find(protocolId);
        if (it == ProtocolRegistry().end()) return;
        protocol = it->second->Create();
        const CString shortName = it->second->GetShortName();
        const CString keyName = it->second->GetKeyName();
        if (!LoadSection(shortName)) return;
        protocol->Configure(defaults, options, pointInfo, settings, ValueList(components.size(), NOT_SET));
        LoadTemplates(keyName);
        loaded = !exchanges.empty();
    }

    CProtocol& p() { return *protocol; }

    CKTExchange* Find(const char* name) const {
        for (CKTExchange* e : exchanges)
            if (e->GetName() == name) return e;
        return nullptr;
    }

    // The words of one direction of the exchange, as they go on the line.
    Octets Encode(CKTExchange& exchange, int direction, const ValueList& answering = {}) {
        int index = exchange.DirectionRange(0, direction).first;
        CQorBitArray buffer;
        if (protocol->EncodeExchange(buffer, exchange, index, components, answering, direction) != 0) return {};
        const BYTE* data = buffer.GetData();
        return Octets(data, data + buffer.GetByteCount());
    }

    // Reads a frame of bytes as a port does; endOfData: the line went quiet
    // after them.
    Received Decode(const Octets& frame, CKTMessage& message, int direction, BOOL endOfData = TRUE,
                    const ValueList& requestValues = {}) {
        std::vector<RxChar> chars;
        for (BYTE b : frame) chars.push_back({b});
        CQorBitArray records;
        message.GetParamValues() = requestValues;
        return Receive(*protocol, records, &exchanges, components, chars, message, direction, endOfData);
    }

private:
    bool LoadSection(const CString& shortName) {
        CKTStructStream in(ModbusDataPath("Protocol.prm"));
        CKTStructStream::Pos pos = 0;
        if (!in.is_open() || !in.FindSection(shortName, pos)) return false;
        in.Seek(pos);
        const KeywordMap* words = &BuiltInKeywordMap();
        if (!in.ReadNextRecord("protocol_defaults", defaults, words)) return false;
        options = defaults;
        for (CKTDict record; in.ReadNextRecord("spcl", record, words); record.Clear()) components.emplace_back(record);
        for (CKTDict record; in.ReadNextRecord("ferr", record, words); record.Clear()) {
        }
        return in.ReadNextRecord("point_info", pointInfo, words) != FALSE;
    }

    void LoadTemplates(const CString& keyName) {
        CKTStructStream in(ModbusDataPath("Protocol.cfg"));
        CKTStructStream::Pos pos = 0;
        if (!in.is_open() || !in.FindSection(keyName, pos)) return;
        in.Seek(pos);
        KeywordMap words = BuiltInKeywordMap();
        SetMaskLenKeyword(words, components.size());
        const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
        const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
        for (CKTDict line; in.ReadTokenRecord(exchangeKeys, line, &words); line.Clear()) {
            owned.push_back(protocol->CreateExchangeFromDict(line, static_cast<int>(components.size())));
            if (!owned.back()->ReadElements(in, elementKeys, &words)) break;
            exchanges.push_back(owned.back().get());
        }
    }
};

// ---- frames built by hand ----------------------------------------------------------------

inline WORD ModbusCrc(const Octets& bytes) {
    WORD crc = 0xFFFF;
    for (BYTE b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
    }
    return crc;
}

// An RTU frame: the PDU with the address in front and the CRC behind.
inline Octets RtuFrame(BYTE slave, const Octets& pdu) {
    Octets f{slave};
    f.insert(f.end(), pdu.begin(), pdu.end());
    const WORD crc = ModbusCrc(f);
    f.push_back(static_cast<BYTE>(crc & 0xFF));
    f.push_back(static_cast<BYTE>(crc >> 8));
    return f;
}

inline Octets AsciiFrame(BYTE slave, const Octets& pdu) {
    Octets binary{slave};
    binary.insert(binary.end(), pdu.begin(), pdu.end());
    BYTE sum = 0;
    for (BYTE b : binary) sum = static_cast<BYTE>(sum + b);
    binary.push_back(static_cast<BYTE>(-sum));
    static const char* kHex = "0123456789ABCDEF";
    Octets f{':'};
    for (BYTE b : binary) {
        f.push_back(static_cast<BYTE>(kHex[b >> 4]));
        f.push_back(static_cast<BYTE>(kHex[b & 15]));
    }
    f.push_back('\r');
    f.push_back('\n');
    return f;
}

inline Octets TcpFrame(WORD transaction, BYTE unit, const Octets& pdu, WORD protocolId = 0) {
    const size_t length = pdu.size() + 1;
    Octets f{static_cast<BYTE>(transaction >> 8),
             static_cast<BYTE>(transaction),
             static_cast<BYTE>(protocolId >> 8),
             static_cast<BYTE>(protocolId),
             static_cast<BYTE>(length >> 8),
             static_cast<BYTE>(length),
             unit};
    f.insert(f.end(), pdu.begin(), pdu.end());
    return f;
}

// The PDU of a read request (function, start, quantity).
inline Octets ReadPdu(BYTE function, WORD start, WORD quantity) {
    return {function, static_cast<BYTE>(start >> 8), static_cast<BYTE>(start), static_cast<BYTE>(quantity >> 8),
            static_cast<BYTE>(quantity)};
}

// The PDU of a register read response.
inline Octets RegistersPdu(BYTE function, const std::vector<WORD>& registers) {
    Octets pdu{function, static_cast<BYTE>(registers.size() * 2)};
    for (WORD r : registers) {
        pdu.push_back(static_cast<BYTE>(r >> 8));
        pdu.push_back(static_cast<BYTE>(r));
    }
    return pdu;
}

// A device identification object: id, length, value.
inline Octets DeviceObject(BYTE id, const std::string& value) {
    Octets out{id, static_cast<BYTE>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A device identification reply: MEI type 14, read device id code,
// conformity level, more follows, next object id, then the objects (their
// number first).
inline Octets DeviceIdReply(BYTE code, BYTE conformity, BYTE more, BYTE next, const std::vector<Octets>& objects,
                            int count = -1) {
    Octets out{43, 14, code, conformity, more, next, static_cast<BYTE>(count < 0 ? objects.size() : count)};
    for (const Octets& o : objects) out.insert(out.end(), o.begin(), o.end());
    return out;
}

inline LONG ParamOf(const CKTMessage& m, int index) {
    const auto& v = m.GetParamValues();
    return index >= 0 && static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : NOT_SET;
}

// The point values of a message: (point type, group code, point number, value).
struct PointValue {
    int type;
    int group;
    int number;
    LONGLONG value;
    bool operator==(const PointValue&) const = default;
};

// Point values of analog points, and of digital points split into bits
// (as many as each value holds, at most perDi).
inline std::vector<PointValue> PointValues(const CKTMessage& m, int perDi = 8) {
    std::vector<PointValue> out;
    for (UINT i = 0; i < m.GetValueCount(); ++i) {
        int kind = 0;
        int format = 0;
        CQorTypeData value;
        PointKey key;
        if (!m.GetValue(i, kind, value, key, format)) continue;
        const int type = key.Get(PointKey::PointType);
        if (kind == ET_ANALOG) {
            out.push_back({type, key.Get(PointKey::GroupCode), key.Get(PointKey::PointNumber),
                           static_cast<LONGLONG>(value.GetValue())});
        } else if (kind == ET_DIGITAL) {
            const int bits = value.GetBitWidth() > 0 && value.GetBitWidth() < perDi ? value.GetBitWidth() : perDi;
            for (int b = 0; b < bits; ++b)
                out.push_back({type, key.Get(PointKey::GroupCode), key.Get(PointKey::PointNumber) + b,
                               static_cast<LONGLONG>((value.GetValue() >> b) & 1)});
        }
    }
    return out;
}

}  // namespace kxtest

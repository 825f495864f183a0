// Test support: an IEC 870-5 protocol object (101, 103 or 104) set up from
// the installed protocol data as a new document sets it up, with its
// exchange templates, and a reader that cuts a stream of octets into frames
// as a port does and decodes each into an interpreted message. No test
// framework here, so the benchmark and the fuzz target can use it.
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
#include "protocols/iec60870/exchange_iec.h"
#include "protocols/iec60870/iec_link.h"
#include "protocols/iec60870/protocol_iec.h"
#include "tests/support/receive_fixtures.h"

namespace kxtest {

inline CString IecDataPath(const char* file) {
#ifdef KX_BUILD_DIR
    return CString(KX_BUILD_DIR) + "/" + file;
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return CString((self.parent_path() / file).string());
#endif
}

// One decoded frame of a stream.
struct IecFrame {
    CKTMessage message;
    FrameStatus status = FS_UNKNOWN;
    CKTExchange* exchange = nullptr;
    DWORD errorFlags = 0;
    int octets = 0;  // of the stream, taken by the frame
    int needed = 0;  // the characters the decoder last asked for
};

// Cuts the octets into frames as a port does (a frame is stored until the
// frame test and then the decoder have what they ask for) and decodes each;
// the stream's end ends a frame still open. A frame takes the octets its
// message has spans for, at least one. flags: the character error flags of
// the octets it reaches (none for the others).
inline std::vector<IecFrame> ReadIecFrames(CProtocol& p, ComponentList& components, ExchangeList& exchanges,
                                           const std::vector<uint8_t>& octets, int direction = 0,
                                           const std::vector<DWORD>& flags = {}) {
    std::vector<IecFrame> frames;
    size_t at = 0;
    while (at < octets.size()) {
        IecFrame f;
        CQorBitArray records;
        CKTExchange* exchange = nullptr;
        int element = 0;
        bool started = false;
        int needed = 1;
        size_t taken = 0;
        for (;;) {
            while (taken < static_cast<size_t>(needed) && at + taken < octets.size()) {
                const size_t i = at + taken++;
                AppendChar(p, records, octets[i], i < flags.size() ? flags[i] : 0);
            }
            const BOOL end = at + taken >= octets.size() ? TRUE : FALSE;
            int length = 0;
            if (!started) {
                int dir = direction;
                const FrameStatus check = p.CheckFrame(records, &exchanges, components, dir, exchange, element, length);
                if (check == FS_MORE_DATA && !end && length > static_cast<int>(taken)) {
                    needed = length;
                    continue;
                }
                started = true;
                direction = dir;
            }
            DWORD errors = 0;
            f.status = p.DecodeFrame(records, end, exchange, element, components, direction, f.message, errors, length);
            f.errorFlags = errors;
            f.needed = length;
            if (f.status == FS_UNKNOWN && !end && length > static_cast<int>(taken)) {
                needed = length;
                continue;
            }
            break;
        }
        f.exchange = exchange;
        f.octets = std::max<int>(1, static_cast<int>(f.message.GetSpanCount()));
        at += static_cast<size_t>(f.octets);
        frames.push_back(std::move(f));
    }
    return frames;
}

struct IecLine {
    std::unique_ptr<CProtocol> protocol;
    CKTDict defaults, options, pointInfo, settings;
    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    bool loaded = false;

    // The protocol of the id from the installed data; settings are the
    // document's settings over them.
    explicit IecLine(int protocolId, const CKTDict& documentSettings = CKTDict()) : settings(documentSettings) {
        const auto it = ProtocolRegistry().find(protocolId);
        if (it == ProtocolRegistry().end()) return;
        protocol = it->second->Create();
        if (!LoadSection(it->second->GetShortName())) return;
        protocol->Configure(defaults, options, pointInfo, settings, ValueList(components.size(), NOT_SET));
        protocol->SetExchangeList(&exchanges);
        LoadTemplates(it->second->GetKeyName());
        loaded = !exchanges.empty();
    }
    CProtocol& p() { return *protocol; }
    CProtocolAsynchIEC_DL& link() { return dynamic_cast<CProtocolAsynchIEC_DL&>(*protocol); }
    CKTExchange* Find(const char* name) const {
        for (CKTExchange* e : exchanges)
            if (e->GetName() == name) return e;
        return nullptr;
    }

    // Cuts the octets into frames as a port does (a frame is stored until
    // the frame test and then the decoder have what they ask for) and
    // decodes each; the stream's end ends a frame still open.
    std::vector<IecFrame> Read(const std::vector<uint8_t>& octets, int direction = 0,
                               const std::vector<DWORD>& flags = {}) {
        return ReadIecFrames(*protocol, components, exchanges, octets, direction, flags);
    }

private:
    bool LoadSection(const CString& shortName) {
        CKTStructStream in(IecDataPath("Protocol.prm"));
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
        CKTStructStream in(IecDataPath("Protocol.cfg"));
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

}  // namespace kxtest

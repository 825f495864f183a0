// Test support: a protocol set up as a document sets it up, from the protocol
// data installed beside the executables ("Protocol.prm", "Protocol.cfg").
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/component.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/point_key.h"
#include "core/struct_stream.h"
#include "core/value_text.h"
#include "engine/protocol/protocol.h"

namespace kxtest {

// The installed files lie beside the executables: the build folder's, or
// (for a fuzz target or benchmark built without it) the running program's.
inline CString InstalledDataPath(const char* file) {
#ifdef KX_BUILD_DIR
    return CString(KX_BUILD_DIR) + "/" + file;
#else
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return CString((self.parent_path() / file).string());
#endif
}

// One protocol's section of "Protocol.prm" and the settings a document
// keeps beside it.
struct ProtocolSetup {
    CKTDict defaults;
    CKTDict options;
    CKTDict pointInfo;
    CKTDict settings;
    ComponentList components;
    std::vector<CKTForceError> forcedErrors;

    // One unset default per exchange parameter.
    ValueList SpecialDefaults() const { return ValueList(components.size(), NOT_SET); }
    void Configure(CProtocol& protocol) const {
        protocol.Configure(defaults, options, pointInfo, settings, SpecialDefaults());
    }
};

// Reads the section of a short name the way the document does: the
// "protocol_defaults" record (into defaults and options), the "spcl" and
// "ferr" records that follow, then "point_info". False when the file or the
// section is missing or a record is incomplete.
inline bool LoadProtocolSection(const CString& shortName, ProtocolSetup& out) {
    CKTStructStream in(InstalledDataPath("Protocol.prm"));
    CKTStructStream::Pos pos = 0;
    if (!in.is_open() || !in.FindSection(shortName, pos)) return false;
    in.Seek(pos);
    const KeywordMap* words = &BuiltInKeywordMap();
    if (!in.ReadNextRecord("protocol_defaults", out.defaults, words)) return false;
    out.options = out.defaults;
    for (CKTDict record; in.ReadNextRecord("spcl", record, words); record.Clear()) out.components.emplace_back(record);
    for (CKTDict record; in.ReadNextRecord("ferr", record, words); record.Clear())
        out.forcedErrors.emplace_back(record);
    return in.ReadNextRecord("point_info", out.pointInfo, words) != FALSE;
}

// The exchange templates of a key name, made by the protocol object.
inline std::vector<std::unique_ptr<CKTExchange>> LoadTemplates(const CString& keyName, CProtocol& protocol,
                                                               std::size_t componentCount) {
    std::vector<std::unique_ptr<CKTExchange>> out;
    CKTStructStream in(InstalledDataPath("Protocol.cfg"));
    CKTStructStream::Pos pos = 0;
    if (!in.is_open() || !in.FindSection(keyName, pos)) return out;
    in.Seek(pos);
    KeywordMap words = BuiltInKeywordMap();
    SetMaskLenKeyword(words, componentCount);
    const std::vector<CString> exchangeKeys = {"name", "icon", "flags", "period", "values"};
    const std::vector<CString> elementKeys = {"flags", "type", "disp_fmt", "addl", "count", "value", "link"};
    for (CKTDict line; in.ReadTokenRecord(exchangeKeys, line, &words); line.Clear()) {
        std::unique_ptr<CKTExchange> exchange = protocol.CreateExchangeFromDict(line, static_cast<int>(componentCount));
        if (!exchange->ReadElements(in, elementKeys, &words)) break;
        out.push_back(std::move(exchange));
    }
    return out;
}

}  // namespace kxtest

#include "protocols/binary/protocol_binary.h"

#include "engine/protocol/protocol_keys.h"
#include "engine/registry/proto_factory.h"

namespace {

CKTProtoFactory<CProtocolBinary, CProtocolBinary::kProtocolId> s_binaryFactory;

bool IsDataSize(LONGLONG bits) {
    return bits >= CProtocolBinary::kMinDataSize && bits <= CProtocolBinary::kMaxDataSize;
}

// A key of the protocol options, with the protocol defaults' value as the
// default, and the fallback when neither dictionary has it.
int OptionOrDefault(const CKTDict& protocolOptions, const CKTDict& protocolDefaults, std::string_view key,
                    int fallback) {
    const CString k(key);
    return protocolOptions.GetOrDefault(k, protocolDefaults.GetOrDefault(k, fallback));
}

}  // namespace

CProtocolBinary::CProtocolBinary() { m_startBits = 0; }

CProtocolBinary::CProtocolBinary(const CProtocolBinary& other) : CProtocol(other) { m_startBits = 0; }

CProtocolBinary::~CProtocolBinary() = default;

void CProtocolBinary::Configure(const CKTDict& protocolDefaults, const CKTDict& protocolOptions,
                                const CKTDict& pointInfo, const CKTDict& settings, const ValueList& specialDefaults) {
    const LONG dataBits = m_dataBits;
    const LONG wordSize = m_wordSize;
    CProtocol::Configure(protocolDefaults, protocolOptions, pointInfo, settings, specialDefaults);
    if (!IsDataSize(m_dataBits)) m_dataBits = dataBits;
    if (!IsDataSize(m_wordSize)) {
        m_wordSize = wordSize;
        m_accumulator.m_unitBits = static_cast<UINT>(m_wordSize);
    }
}

PropertyPageList CProtocolBinary::GetPropertyPages() { return {SettingsPageId::Binary}; }

// ---- the settings page -----------------------------------------------------------------

BinaryPageState LoadBinaryPageSettings(const CKTDict& protocolOptions, const CKTDict& protocolDefaults) {
    BinaryPageState state;
    const DWORD flags = static_cast<DWORD>(OptionOrDefault(protocolOptions, protocolDefaults, keys::flags, 0));
    state.invertData = (flags & PF_INVERT_DATA) ? 1 : 0;
    state.dataSize = static_cast<unsigned long>(static_cast<DWORD>(OptionOrDefault(protocolOptions, protocolDefaults,
                                                                                   keys::data_bits, 1)));
    return state;
}

int StoreBinaryPageSettings(BinaryPageState& state, CKTDict& protocolDefaults, CKTDict& protocolOptions,
                            const std::function<void(int hint)>& updateAllViews) {
    const BinaryPageState stored = LoadBinaryPageSettings(protocolOptions, protocolDefaults);
    if (!IsDataSize(static_cast<LONGLONG>(state.dataSize))) {
        state.dataSize = stored.dataSize;
        return 0;
    }
    const DWORD oldFlags = static_cast<DWORD>(OptionOrDefault(protocolOptions, protocolDefaults, keys::flags, 0));
    const DWORD newFlags = state.invertData ? (oldFlags | PF_INVERT_DATA) : (oldFlags & ~DWORD(PF_INVERT_DATA));
    const int size = static_cast<int>(state.dataSize);
    for (CKTDict* dict : {&protocolDefaults, &protocolOptions}) {
        dict->SetInt(CString(keys::flags), static_cast<int>(newFlags));
        dict->SetInt(CString(keys::data_bits), size);
        dict->SetInt(CString(keys::per_entity), size);
    }
    const bool changed = (state.invertData != 0) != (stored.invertData != 0) || state.dataSize != stored.dataSize;
    if (!changed) return 0;
    if (updateAllViews) updateAllViews(HINT_PROTOCOL_OPTIONS);
    return 1;
}

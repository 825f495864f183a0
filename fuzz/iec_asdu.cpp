// Any octets as the ASDU of a whole frame: of a 104 I-format APDU, of an
// FT 1.2 variable frame of 101 (field sizes from the first octet) and of a
// 103 frame of either direction (every value of it then shown). The
// frame always gives a message or an error: it is read once, to its last
// octet and not past it, and the objects the decoder lists are the ones it
// put into the message.
#include <cstddef>
#include <cstdint>

#include "tests/support/iec_line.h"

namespace {

struct Setup {
    std::unique_ptr<CProtocol> protocol;
    ComponentList components = ComponentList(3);
    ExchangeList exchanges;
};

Setup& Protocol(int id, uint8_t sizes) {
    static Setup setups[2 * 64];
    Setup& s = setups[(id == CProtocolAsynchIEC_104::kProtocolId ? 64 : 0) + (sizes & 63)];
    if (s.protocol) return s;
    s.protocol = ProtocolRegistry().at(id)->Create();
    CKTDict defaults;
    defaults.SetInt("data_bits", 8);
    defaults.SetInt("per_entity", 8);
    defaults.SetInt("flags", 1);
    CKTDict settings;
    settings.SetInt("address_size", sizes & 3);
    settings.SetInt("cot_size", 1 + ((sizes >> 2) & 1));
    settings.SetInt("common_address_size", 1 + ((sizes >> 3) & 1));
    settings.SetInt("object_address_size", 1 + ((sizes >> 4) & 3));
    s.protocol->Configure(defaults, defaults, CKTDict(), settings, ValueList(3, NOT_SET));
    s.protocol->SetExchangeList(&s.exchanges);
    return s;
}

void Check(int id, uint8_t sizes, const std::vector<uint8_t>& frame) {
    if (frame.empty()) return;
    Setup& s = Protocol(id, sizes);
    const auto frames = kxtest::ReadIecFrames(*s.protocol, s.components, s.exchanges, frame);
    if (frames.size() != 1) __builtin_trap();
    const kxtest::IecFrame& f = frames[0];
    if (f.status != FS_COMPLETE && f.status != FS_ERROR) __builtin_trap();
    if (f.octets != static_cast<int>(frame.size())) __builtin_trap();
    const auto& iec = dynamic_cast<const CProtocolAsynchIEC&>(*s.protocol);
    if (iec.ObjectAddresses().size() != iec.ObjectValues().size()) __builtin_trap();
}

void Check103(bool fromStation, const std::vector<uint8_t>& frame) {
    static Setup s;
    if (!s.protocol) {
        s.protocol = ProtocolRegistry().at(CProtocolAsynchIEC_103::kProtocolId)->Create();
        CKTDict defaults;
        defaults.SetInt("data_bits", 8);
        defaults.SetInt("per_entity", 8);
        defaults.SetInt("flags", 1);
        s.protocol->Configure(defaults, defaults, CKTDict(), CKTDict(), ValueList(3, NOT_SET));
        s.protocol->SetExchangeList(&s.exchanges);
    }
    const auto frames = kxtest::ReadIecFrames(*s.protocol, s.components, s.exchanges, frame, fromStation ? 1 : 0);
    if (frames.size() != 1) __builtin_trap();
    const kxtest::IecFrame& f = frames[0];
    if (f.status != FS_COMPLETE && f.status != FS_ERROR) __builtin_trap();
    if (f.octets != static_cast<int>(frame.size())) __builtin_trap();
    const auto& iec = dynamic_cast<const CProtocolAsynchIEC&>(*s.protocol);
    if (iec.ObjectAddresses().size() != iec.ObjectValues().size()) __builtin_trap();
    for (UINT i = 0; i < f.message.GetValueCount(); ++i) {
        CString text;
        s.protocol->FormatField(text, f.message, static_cast<int>(i), 0, s.components);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> asdu(data + 1, std::min<size_t>(size - 1, 249));
    Check(CProtocolAsynchIEC_104::kProtocolId, 0, iec::Apdu(iec::IControl(1, 2), asdu));
    const int addressSize = data[0] & 3;
    const size_t room = 255 - 1 - static_cast<size_t>(addressSize);
    Check(CProtocolAsynchIEC_101::kProtocolId, data[0],
          iec::VariableFrame(0x08, 1, addressSize, asdu.subspan(0, std::min(asdu.size(), room))));
    const bool fromStation = (data[0] & 0x80) != 0;
    Check103(fromStation,
             iec::VariableFrame(fromStation ? 0x08 : 0x53, 1, 1, asdu.subspan(0, std::min<size_t>(asdu.size(), 253))));
    return 0;
}

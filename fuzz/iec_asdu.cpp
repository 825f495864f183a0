// Any octets as the ASDU of a whole frame: of a 104 I-format APDU and of an
// FT 1.2 variable frame of 101 (field sizes from the first octet). The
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> asdu(data + 1, std::min<size_t>(size - 1, 249));
    Check(CProtocolAsynchIEC_104::kProtocolId, 0, iec::Apdu(iec::IControl(1, 2), asdu));
    const int addressSize = data[0] & 3;
    const size_t room = 255 - 1 - static_cast<size_t>(addressSize);
    Check(CProtocolAsynchIEC_101::kProtocolId, data[0],
          iec::VariableFrame(0x08, 1, addressSize, asdu.subspan(0, std::min(asdu.size(), room))));
    return 0;
}

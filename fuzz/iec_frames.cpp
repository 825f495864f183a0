// Any octets through the IEC 870-5 frame readers: the FT 1.2 frames of 101
// (field sizes from the first octet) and the APDUs of 104, cut into frames
// as a port cuts them. Every octet lands in exactly one frame, in order; a
// frame never asks for more than the longest frame can hold; a frame read
// whole takes exactly what its length field says, and matching it against
// exchanges of every kind reads nothing it does not hold.
#include <cstddef>
#include <cstdint>

#include "tests/support/iec_line.h"

namespace {

struct Setup {
    std::unique_ptr<CProtocol> protocol;
    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
};

// A few exchanges of each frame kind and command type.
void AddExchanges(Setup& s) {
    const int types[] = {0, 1, 45, 46, 100, 103, 255};
    for (int start : {0x10, 0x68, 0xE5}) {
        for (int type : types) {
            std::unique_ptr<CKTExchange> made = s.protocol->CreateExchange();
            auto* e = dynamic_cast<CKTExchangeIEC*>(made.get());
            e->SetName("x");
            e->SetDLFrame(start);
            e->SetDLFunction(static_cast<BYTE>(type == 0 ? 0x40 : 0x53));
            e->SetAPType(type);
            if (type == 45) e->ObjectValues() = {CQorTypeData(1, 32, TD_SIGNED)};
            if (auto* e104 = dynamic_cast<CKTExchangeIEC104*>(e)) e104->SetDL104Control(type == 0 ? 0x0B : 0);
            s.exchanges.push_back(e);
            s.owned.push_back(std::move(made));
        }
    }
}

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
    settings.SetInt("balanced", (sizes >> 5) & 1);
    s.components.resize(3);
    s.protocol->Configure(defaults, defaults, CKTDict(), settings, ValueList(3, NOT_SET));
    AddExchanges(s);
    s.protocol->SetExchangeList(&s.exchanges);
    return s;
}

void Check(int id, uint8_t sizes, const std::vector<uint8_t>& octets) {
    Setup& s = Protocol(id, sizes);
    const bool is104 = id == CProtocolAsynchIEC_104::kProtocolId;
    const auto frames = kxtest::ReadIecFrames(*s.protocol, s.components, s.exchanges, octets);
    size_t at = 0;
    for (const kxtest::IecFrame& f : frames) {
        if (f.octets <= 0 || at + static_cast<size_t>(f.octets) > octets.size()) __builtin_trap();
        if (f.status == FS_UNKNOWN && f.needed > 261) __builtin_trap();
        if (f.status == FS_COMPLETE && octets[at] == 0x68) {
            const int whole = is104 ? octets[at + 1] + 2 : octets[at + 1] + 6;
            if (f.octets != whole) __builtin_trap();
        }
        at += static_cast<size_t>(f.octets);
    }
    if (at != octets.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> octets(data + 1, data + size);
    Check(CProtocolAsynchIEC_101::kProtocolId, data[0], octets);
    Check(CProtocolAsynchIEC_104::kProtocolId, 0, octets);
    return 0;
}

// The registry of the whole program: this test links every protocol library,
// so every id whose class exists must be registered here, under its table row.
#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/proto_factory.h"
#include "engine/registry/protocol_holder.h"
#include "engine/registry/protocol_table.h"
#include "protocols/acs3000/protocol_acs3000.h"
#include "protocols/amtrak/protocol_amtrak.h"
#include "protocols/binary/protocol_binary.h"
#include "protocols/boa/protocol_boa.h"
#include "protocols/cdc/protocol_cdc.h"
#include "protocols/cdc/protocol_cdc1a.h"
#include "protocols/cdc/protocol_cdc2x.h"
#include "protocols/conitel/protocol_conitel.h"
#include "protocols/conitel/protocol_conitel_time.h"
#include "protocols/dnp3/protocol_dnp3.h"
#include "protocols/dynet/protocol_dynet.h"
#include "protocols/getac/protocol_getac.h"
#include "protocols/getac/protocol_getac_lp.h"
#include "protocols/getac/protocol_getac_sdlc.h"
#include "protocols/harris/protocol_harris.h"
#include "protocols/harris/protocol_harris_micro1.h"
#include "protocols/iec60870/protocol_iec.h"
#include "protocols/indactic/protocol_indactic.h"
#include "protocols/modbus/protocol_modbus.h"
#include "protocols/pge/protocol_pge.h"
#include "protocols/recon/protocol_recon.h"
#include "protocols/rp570/protocol_rp570.h"
#include "protocols/sc1801/protocol_aep.h"
#include "protocols/scadapac/protocol_scadapac.h"
#include "protocols/scomm/protocol_scomm.h"
#include "protocols/ses92/protocol_ses92.h"
#include "protocols/spabus/protocol_spabus.h"
#include "protocols/sps/protocol_sps.h"
#include "protocols/tejas/protocol_tejas.h"
#include "protocols/telegyr/protocol_tg6500.h"
#include "protocols/telegyr/protocol_tg8979.h"
#include "protocols/tg800/protocol_tg800.h"
#include "protocols/toshiba/protocol_toshiba.h"
#include "protocols/wisp/protocol_wisp.h"

namespace {

// The protocol ids that have a class, with the number documents and capture
// files store, the table row's display name and a check of the class. Each
// protocol family adds its ids here.
struct IdWithClass {
    int id;
    int stored;
    const char* displayName;
    bool (*isClass)(const CProtocol*);
};

template <class T>
bool Is(const CProtocol* p) {
    return p != nullptr && typeid(*p) == typeid(T);
}

const IdWithClass kIdsWithClasses[] = {
    {CProtocolBinary::kProtocolId, 0, "Binary", &Is<CProtocolBinary>},
    {CProtocolAsynch::kProtocolId, 32, "Asynch Generic", &Is<CProtocolAsynch>},
    {CProtocolAsynchModbusRtu::kProtocolId, 64, "Modbus/RTU", &Is<CProtocolAsynchModbusRtu>},
    {CProtocolAsynchModbusASCII::kProtocolId, 71, "Modbus/ASCII", &Is<CProtocolAsynchModbusASCII>},
    {CProtocolAsynchModbusTCP::kProtocolId, 65, "Modbus/TCP", &Is<CProtocolAsynchModbusTCP>},
    {CProtocolAsynchDNP::kProtocolId, 59, "DNP 3.0", &Is<CProtocolAsynchDNP>},
    {CProtocolAsynchDNP_LANWAN::kProtocolId, 109, "DNP 3.0 (LAN/WAN)", &Is<CProtocolAsynchDNP_LANWAN>},
    {CProtocolAsynchIEC_101::kProtocolId, 78, "IEC 870-5-101", &Is<CProtocolAsynchIEC_101>},
    {CProtocolAsynchIEC_104::kProtocolId, 61, "IEC 870-5-104", &Is<CProtocolAsynchIEC_104>},
    {CProtocolAsynchIEC_103::kProtocolId, 110, "IEC 870-5-103", &Is<CProtocolAsynchIEC_103>},
    {CProtocolAsynchRP570::kProtocolId, 112, "RP570", &Is<CProtocolAsynchRP570>},
    {protocol_id::kRp571, 14, "RP571", &Is<CProtocolAsynchRP570>},
    {CProtocolAsynchSPS::kProtocolId, 81, "Southwestern Public Service", &Is<CProtocolAsynchSPS>},
    {CProtocolAsynchScomm111::kProtocolId, 33, "S/Comm 111", &Is<CProtocolAsynchScomm111>},
    {CProtocolAsynchScomm11::kProtocolId, 34, "S/Comm 11.1", &Is<CProtocolAsynchScomm11>},
    {CProtocolAsynchScommDis::kProtocolId, 53, "S/Comm Distribution", &Is<CProtocolAsynchScommDis>},
    {CProtocolAsynchSES92::kProtocolId, 76, "SES-92", &Is<CProtocolAsynchSES92>},
    {CProtocolAsynchSES92GR::kProtocolId, 4, "SES-92 (Great River)", &Is<CProtocolAsynchSES92GR>},
    {CProtocolAsynchSES92GRTCP::kProtocolId, 28, "SES-92 TCP (Great River)", &Is<CProtocolAsynchSES92GRTCP>},
    {protocol_id::kValmetSeries3, 29, "Valmet Series III", &Is<CProtocolAsynchTejas>},
    {protocol_id::kValmetSeries5, 30, "Valmet Series V", &Is<CProtocolAsynchTejas>},
    {protocol_id::kTejasSeries5X, 31, "Tejas Series V (2 Byte RTU)", &Is<CProtocolAsynchTejas>},
    {CProtocolAsynchTejasTCP::kProtocolId, 46, "Tejas Series V TCP (2 Byte RTU)", &Is<CProtocolAsynchTejasTCP>},
    {CProtocolAsynchPGE::kProtocolId, 45, "PG&E", &Is<CProtocolAsynchPGE>},
    {CProtocolAsynchRecon11::kProtocolId, 77, "RECON 1.1", &Is<CProtocolAsynchRecon11>},
    {CProtocolAsynchRecon11::kScadaConsultantsId, 79, "SCADA Consultants", &Is<CProtocolAsynchRecon11>},
    {CProtocolAsynchRecon1::kProtocolId, 66, "Weston RECON 1", &Is<CProtocolAsynchRecon1>},
    {CProtocolAsynchDynet::kProtocolId, 111, "DYNET", &Is<CProtocolAsynchDynet>},
    {CProtocolAsynchHarris::kProtocolId, 24, "Harris 5000/6000", &Is<CProtocolAsynchHarris>},
    {CProtocolAsynchSCADAPAC5::kProtocolId, 12, "SCADAPAC (Ver 5.0)", &Is<CProtocolAsynchSCADAPAC5>},
    {CProtocolAsynchSC50::kProtocolId, 70, "SC 1801 (Ver 5.0)", &Is<CProtocolAsynchSC50>},
    {CProtocolAsynchSC52::kProtocolId, 3, "SC 1801 (Ver 5.2)", &Is<CProtocolAsynchSC52>},
    {CProtocolAsynchSC541::kProtocolId, 2, "SC 1801 (Ver 5.4.1)", &Is<CProtocolAsynchSC541>},
    {CProtocolAsynchSC55::kProtocolId, 1, "SC 1801 (Ver 5.5)", &Is<CProtocolAsynchSC55>},
    {CProtocolAsynchSC60::kProtocolId, 74, "SC 1801 (Ver 6.0)", &Is<CProtocolAsynchSC60>},
    {CProtocolAsynchSCAEP::kProtocolId, 75, "AEP (Asynch)", &Is<CProtocolAsynchSCAEP>},
    {CProtocolSCAEP::kProtocolId, 67, "AEP (Synch)", &Is<CProtocolSCAEP>},
    {CProtocolAcs3000::kProtocolId, 51, "ACS 3000", &Is<CProtocolAcs3000>},
    {CProtocolAsynchTG8979::kProtocolId, 26, "Telegyr 8979", &Is<CProtocolAsynchTG8979>},
    {CProtocolAsynchTGESCA::kProtocolId, 41, "ESCA", &Is<CProtocolAsynchTGESCA>},
    {CProtocolAsynchTG6500::kProtocolId, 47, "Telegyr 6500", &Is<CProtocolAsynchTG6500>},
    {CProtocolAsynchTG800::kProtocolId, 36, "Telegyr 800", &Is<CProtocolAsynchTG800>},
    {CProtocolAsynchSPAbus::kProtocolId, 100, "SPA-bus", &Is<CProtocolAsynchSPAbus>},
    {CProtocolAsynchWisp::kProtocolId, 40, "WISP+", &Is<CProtocolAsynchWisp>},
    {CProtocolAsynchWispX::kProtocolId, 13, "WISP+ Extended", &Is<CProtocolAsynchWispX>},
    {CProtocolAmtrak::kProtocolId, 27, "Amtrak", &Is<CProtocolAmtrak>},
    {CProtocolAmtrak::kProtocolId, 27, "Amtrak", &Is<CProtocolAmtrak>},
    {CProtocolGetac::kProtocolId, 17, "GETAC 7020/4-BCH", &Is<CProtocolGetac>},
    {CProtocolGetacByte::kProtocolId, 18, "GETAC 7020/4-BCH (Byte)", &Is<CProtocolGetacByte>},
    {protocol_id::kGetacAout4, 19, "GETAC (AOUT:4)", &Is<CProtocolGetac>},
    {protocol_id::kGetacAout6, 20, "GETAC (AOUT:6)", &Is<CProtocolGetac>},
    {CProtocolGetacLP::kProtocolId, 21, "GETAC 7020 LP", &Is<CProtocolGetacLP>},
    {CProtocolGetacSDLC::kProtocolId, 99, "GETAC SDLC", &Is<CProtocolGetacSDLC>},
    {CProtocolHarrisMicro1::kProtocolId, 98, "Harris Micro 1", &Is<CProtocolHarrisMicro1>},
    {protocol_id::kConitel2020, 7, "Conitel 2020", &Is<CProtocolConitel>},
    {protocol_id::kConitel2020CwEdison, 102, "Conitel 2020 (CW Edison)", &Is<CProtocolConitel>},
    {protocol_id::kConitel2100B, 8, "Conitel 2100B", &Is<CProtocolConitel>},
    {protocol_id::kConitel2100M, 10, "Conitel 2100M", &Is<CProtocolConitel>},
    {protocol_id::kConitel2000, 6, "Conitel 2000", &Is<CProtocolConitel2000>},
    {protocol_id::kConitel2000CwEdison, 101, "Conitel 2000 (CW Edison)", &Is<CProtocolConitel2000>},
    {protocol_id::kConitel2100H, 9, "Conitel 2100H", &Is<CProtocolConitel2100H>},
    {protocol_id::kPert2631, 54, "Pert 26/31", &Is<CProtocolPert2631>},
    {protocol_id::kConitel300, 5, "Conitel 300", &Is<CProtocolConitel300>},
    {protocol_id::kConitel300CwEdison, 104, "Conitel 300 (CW Edison)", &Is<CProtocolConitel300>},
    {protocol_id::kConitel3000, 11, "Conitel 3000", &Is<CProtocolConitel3000>},
    {protocol_id::kConitel3000CwEdison, 103, "Conitel 3000 (CW Edison)", &Is<CProtocolConitel3000>},
    {protocol_id::kConitel2025, 73, "Conitel 2025", &Is<CProtocolConitel2025>},
    {CProtocolBOA::kProtocolId, 25, "BOA", &Is<CProtocolBOA>},
    {protocol_id::kIndacticBase, 57, "Indactic 33/41 (Base Addressing)", &Is<CProtocolIndactic>},
    {protocol_id::kIndacticExtended, 58, "Indactic 33/41 (Extended Addressing)", &Is<CProtocolIndactic>},
    {CProtocolToshiba::kProtocolId, 108, "Toshiba", &Is<CProtocolToshiba>},
    {CProtocolCDC1::kProtocolId, 37, "CDC Type 1", &Is<CProtocolCDC1>},
    {CProtocolCDC1x::kProtocolId, 49, "CDC Type 1 (12 Bit RTU)", &Is<CProtocolCDC1x>},
    {CProtocolCDC1A::kProtocolId, 48, "CDC Type 1 (ASCII)", &Is<CProtocolCDC1A>},
    {CProtocolCDC2::kProtocolId, 38, "CDC Type 2", &Is<CProtocolCDC2>},
    {CProtocolCDC2Synch::kProtocolId, 50, "CDC Type 2 Sync", &Is<CProtocolCDC2Synch>},
    {CProtocolCDC2X::kProtocolId, 69, "CDC Type 2 Extended", &Is<CProtocolCDC2X>},
};

}  // namespace

TEST(ProgramRegistry, EveryProtocolClassIsRegistered) {
    for (const IdWithClass& c : kIdsWithClasses) {
        SCOPED_TRACE(c.displayName);
        EXPECT_EQ(c.id, c.stored);
        EXPECT_EQ(ProtocolDisplayName(c.id), c.displayName);
        ASSERT_EQ(ProtocolRegistry().count(c.id), 1u);
        const auto protocol = ProtocolRegistry().at(c.id)->Create();
        EXPECT_TRUE(c.isClass(protocol.get()));
    }
}

TEST(ProgramRegistry, EveryRegisteredIdHasATableRow) {
    for (const auto& [id, elem] : ProtocolRegistry()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(elem->GetId(), id);
        ASSERT_NE(FindProtocolRow(id), nullptr);
        EXPECT_FALSE(elem->GetDisplayName().IsEmpty());
        EXPECT_EQ(CProtocolHolder::IdFromDisplayName(elem->GetDisplayName()), id);
        std::unique_ptr<CProtocol> made = elem->Create();
        EXPECT_NE(made, nullptr);
    }
}

// A new document gets Binary.
TEST(ProgramRegistry, NewDocumentGetsBinary) {
    CProtocolHolder holder;
    EXPECT_EQ(holder.GetProtocolId(), 0);
    ASSERT_TRUE(holder.SelectProtocol(holder.GetProtocolId()));
    EXPECT_TRUE(Is<CProtocolBinary>(holder.GetProtocol()));
    EXPECT_EQ(CProtocolHolder::ShortNameOf(0), "BINARY");
    EXPECT_EQ(CProtocolHolder::KeyNameOf(0), "BINARY");
    EXPECT_EQ(CProtocolHolder::DisplayNameOf(0), "Binary");
    EXPECT_TRUE(Is<CProtocolAsynch>(holder.CreateByDisplayName("Asynch Generic").get()));

    std::vector<CString> names;
    CProtocolHolder::ListDisplayNames(names);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "Binary");
}

#include "engine/registry/protocol_table.h"

#include <map>

// clang-format off
const ProtocolTableRow ProtocolTable[kProtocolTableRows + 1] = {
    {0, "BINARY", "BINARY", "Binary"},
    {27, "AMTRAK", "AMTRAK", "Amtrak"},
    {51, "ACS3000", "ACS3000", "ACS 3000"},
    {5, "CON300", "CON300", "Conitel 300"},
    {104, "CON300", "CON300CWED", "Conitel 300 (CW Edison)"},
    {6, "CON2000", "CON2000", "Conitel 2000"},
    {101, "CON2000", "CON2000CWED", "Conitel 2000 (CW Edison)"},
    {7, "CON2020", "CON2020", "Conitel 2020"},
    {102, "CON2020", "CON2020CWED", "Conitel 2020 (CW Edison)"},
    {8, "CON2100B", "CON2100B", "Conitel 2100B"},
    {9, "CON2100H", "CON2100H", "Conitel 2100H"},
    {10, "CON2100M", "CON2100M", "Conitel 2100M"},
    {11, "CON3000", "CON3000", "Conitel 3000"},
    {103, "CON3000", "CON3000CWED", "Conitel 3000 (CW Edison)"},
    {15, "ROCK10W", "ROCK10W", "Rockwell 5010 (Wisconsin)"},
    {16, "ROCK12", "ROCK12", "Rockwell 5012"},
    {17, "GETAC", "GETAC", "GETAC 7020/4-BCH"},
    {18, "GETAC", "GETAC", "GETAC 7020/4-BCH (Byte)"},
    {19, "GETAC4", "GETAC4", "GETAC (AOUT:4)"},
    {20, "GETAC6", "GETAC6", "GETAC (AOUT:6)"},
    {21, "GETACLP", "GETACLP", "GETAC 7020 LP"},
    {99, "GETACSDLC", "GETACSDLC", "GETAC SDLC"},
    {57, "INDACTICBASE", "INDACTICBASE", "Indactic 33/41 (Base Addressing)"},
    {58, "INDACTICEXT", "INDACTICEXT", "Indactic 33/41 (Extended Addressing)"},
    {98, "HARRISMICRO1", "HARRISMICRO1", "Harris Micro 1"},
    {22, "REDACH", "REDACH", "Redac 70H"},
    {23, "SOUTH", "SOUTH", "Southern Co."},
    {24, "HARRIS", "HARRIS", "Harris 5000/6000"},
    {25, "BOA", "BOA", "BOA"},
    {36, "GYR800", "GYR800", "Telegyr 800"},
    {47, "GYR6500", "GYR6500", "Telegyr 6500"},
    {26, "GYR8979", "GYR8979", "Telegyr 8979"},
    {41, "GYRESCA", "GYRESCA", "ESCA"},
    {29, "TEJAS3", "TEJAS3", "Valmet Series III"},
    {30, "TEJAS5", "TEJAS5", "Valmet Series V"},
    {31, "TEJAS5X", "TEJAS5X", "Tejas Series V (2 Byte RTU)"},
    {46, "TEJAS5XLAN", "TEJAS5X", "Tejas Series V TCP (2 Byte RTU)"},
    {32, "GENERIC", "GENERIC", "Asynch Generic"},
    {35, "VANCOMM", "VANCOMM", "Van Comm"},
    {37, "CDC1", "CDC1", "CDC Type 1"},
    {38, "CDC2", "CDC2", "CDC Type 2"},
    {69, "CDC2X", "CDC2X", "CDC Type 2 Extended"},
    {48, "CDC1A", "CDC1A", "CDC Type 1 (ASCII)"},
    {49, "CDC1X", "CDC1X", "CDC Type 1 (12 Bit RTU)"},
    {50, "CDC2", "CDC2", "CDC Type 2 Sync"},
    {56, "ROCK11", "ROCK11", "Rockwell 5011"},
    {59, "DNP", "DNP", "DNP 3.0"},
    {109, "DNPLAN", "DNP", "DNP 3.0 (LAN/WAN)"},
    {60, "REDACDE", "REDACDE", "Redac 70/DE"},
    {64, "MODRTU", "MODRTU", "Modbus/RTU"},
    {71, "MODASCII", "MODASCII", "Modbus/ASCII"},
    {65, "MODTCP", "MODTCP", "Modbus/TCP"},
    {70, "SC1801_5", "SC1801_5", "SC 1801 (Ver 5.0)"},
    {3, "SC1801_52", "SC1801_52", "SC 1801 (Ver 5.2)"},
    {2, "SC1801_541", "SC1801_541", "SC 1801 (Ver 5.4.1)"},
    {1, "SC1801_55", "SC1801_55", "SC 1801 (Ver 5.5)"},
    {74, "SC1801_6", "SC1801_6", "SC 1801 (Ver 6.0)"},
    {75, "SC1801_AEP", "SC1801_AEP", "AEP (Asynch)"},
    {67, "SC1801_AEPS", "SC1801_AEP", "AEP (Synch)"},
    {12, "SCADAPAC_5", "SCADAPAC_5", "SCADAPAC (Ver 5.0)"},
    {33, "SCOMM", "SCOMM111", "S/Comm 111"},
    {34, "SCOMM", "SCOMM11", "S/Comm 11.1"},
    {53, "SCOMMDIS", "SCOMMDIS", "S/Comm Distribution"},
    {73, "CON2025", "CON2025", "Conitel 2025"},
    {66, "RECON1", "RECON1", "Weston RECON 1"},
    {77, "RECON11", "RECON11", "RECON 1.1"},
    {76, "SES92", "SES92", "SES-92"},
    {4, "SES92GR", "SES92GR", "SES-92 (Great River)"},
    {28, "SES92GRLAN", "SES92GR", "SES-92 TCP (Great River)"},
    {78, "IEC101", "IEC101", "IEC 870-5-101"},
    {110, "IEC103", "IEC103", "IEC 870-5-103"},
    {61, "IEC104", "IEC104", "IEC 870-5-104"},
    {79, "RECON11", "RECON11", "SCADA Consultants"},
    {100, "SPA-bus", "SPA-bus", "SPA-bus"},
    {54, "PERT1631", "PERT1631", "Pert 26/31"},
    {105, "ROCK10C", "ROCK10C", "Rockwell 5010 (Cajun)"},
    {106, "ROCK10L", "ROCK10L", "Rockwell 5010 (Lansing)"},
    {107, "ROCK11P", "ROCK11", "Rockwell 5011 (PSI)"},
    {108, "TOSHIBA", "TOSHIBA", "Toshiba"},
    {111, "DYNET", "DYNET", "DYNET"},
    {112, "RP570", "RP570", "RP570"},
    {14, "RP571", "RP571", "RP571"},
    {40, "WISP", "WISP", "WISP+"},
    {13, "WISPX", "WISPX", "WISP+ Extended"},
    {44, "DNP1", "DNP1", "DNP 1.0"},
    {45, "PGE", "PGE", "PG&E"},
    {81, "SPS", "SPS", "Southwestern Public Service"},
    {82, "ROCK5020", "ROCK5020", "Rockwell 5020"},
    {39, "TRW9550", "TRW9550", "TRW 9550"},
    {42, "TRWSYS9B", "TRWSYS9B", "TRW System 9 (Ver B)"},
    {43, "TRWSYS9C", "TRWSYS9C", "TRW System 9 (Ver C)"},
    {62, "TRW850", "TRW850", "TRW DS-850"},
    {kProtocolTableEndId, nullptr, nullptr, nullptr},
};
// clang-format on

std::span<const ProtocolTableRow> ProtocolTableRows() { return {ProtocolTable, kProtocolTableRows}; }

const ProtocolTableRow* FindProtocolRow(int id) {
    static const std::map<int, const ProtocolTableRow*> byId = [] {
        std::map<int, const ProtocolTableRow*> map;
        for (const ProtocolTableRow& row : ProtocolTableRows()) map.emplace(row.id, &row);
        return map;
    }();
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

namespace {
CString NameOf(int id, const char* ProtocolTableRow::*name) {
    const ProtocolTableRow* row = FindProtocolRow(id);
    return row && row->*name ? CString(row->*name) : CString();
}
}  // namespace

CString ProtocolShortName(int id) { return NameOf(id, &ProtocolTableRow::short_name); }
CString ProtocolKeyName(int id) { return NameOf(id, &ProtocolTableRow::key_name); }
CString ProtocolDisplayName(int id) { return NameOf(id, &ProtocolTableRow::display_name); }

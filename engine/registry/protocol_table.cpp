/*
 * Holds the fixed list of protocols with their ids and names, and answers lookups by id. The list
 * is checked while compiling, so a malformed row or a repeated id stops the build. At run time
 * FindProtocolRow builds an index of the rows on its first call, and the three name functions go
 * through it by way of NameOf. The end row closes the array but is left out of both the span and
 * the index, so callers never receive it.
 */
#include "engine/registry/protocol_table.h"

#include <cstddef>
#include <iterator>
#include <map>

// clang-format off
constexpr ProtocolTableRow ProtocolTable[] = {
    {protocol_id::kBinary, "BINARY", "BINARY", "Binary"},
    {protocol_id::kAmtrak, "AMTRAK", "AMTRAK", "Amtrak"},
    {protocol_id::kAcs3000, "ACS3000", "ACS3000", "ACS 3000"},
    {protocol_id::kConitel300, "CON300", "CON300", "Conitel 300"},
    {protocol_id::kConitel300CwEdison, "CON300", "CON300CWED", "Conitel 300 (CW Edison)"},
    {protocol_id::kConitel2000, "CON2000", "CON2000", "Conitel 2000"},
    {protocol_id::kConitel2000CwEdison, "CON2000", "CON2000CWED", "Conitel 2000 (CW Edison)"},
    {protocol_id::kConitel2020, "CON2020", "CON2020", "Conitel 2020"},
    {protocol_id::kConitel2020CwEdison, "CON2020", "CON2020CWED", "Conitel 2020 (CW Edison)"},
    {protocol_id::kConitel2100B, "CON2100B", "CON2100B", "Conitel 2100B"},
    {protocol_id::kConitel2100H, "CON2100H", "CON2100H", "Conitel 2100H"},
    {protocol_id::kConitel2100M, "CON2100M", "CON2100M", "Conitel 2100M"},
    {protocol_id::kConitel3000, "CON3000", "CON3000", "Conitel 3000"},
    {protocol_id::kConitel3000CwEdison, "CON3000", "CON3000CWED", "Conitel 3000 (CW Edison)"},
    {protocol_id::kRockwell5010Wisconsin, "ROCK10W", "ROCK10W", "Rockwell 5010 (Wisconsin)"},
    {protocol_id::kRockwell5012, "ROCK12", "ROCK12", "Rockwell 5012"},
    {protocol_id::kGetac7020, "GETAC", "GETAC", "GETAC 7020/4-BCH"},
    {protocol_id::kGetac7020Byte, "GETAC", "GETAC", "GETAC 7020/4-BCH (Byte)"},
    {protocol_id::kGetacAout4, "GETAC4", "GETAC4", "GETAC (AOUT:4)"},
    {protocol_id::kGetacAout6, "GETAC6", "GETAC6", "GETAC (AOUT:6)"},
    {protocol_id::kGetac7020Lp, "GETACLP", "GETACLP", "GETAC 7020 LP"},
    {protocol_id::kGetacSdlc, "GETACSDLC", "GETACSDLC", "GETAC SDLC"},
    {protocol_id::kIndacticBase, "INDACTICBASE", "INDACTICBASE", "Indactic 33/41 (Base Addressing)"},
    {protocol_id::kIndacticExtended, "INDACTICEXT", "INDACTICEXT", "Indactic 33/41 (Extended Addressing)"},
    {protocol_id::kHarrisMicro1, "HARRISMICRO1", "HARRISMICRO1", "Harris Micro 1"},
    {protocol_id::kRedac70H, "REDACH", "REDACH", "Redac 70H"},
    {protocol_id::kSouthernCo, "SOUTH", "SOUTH", "Southern Co."},
    {protocol_id::kHarris5000, "HARRIS", "HARRIS", "Harris 5000/6000"},
    {protocol_id::kBoa, "BOA", "BOA", "BOA"},
    {protocol_id::kTelegyr800, "GYR800", "GYR800", "Telegyr 800"},
    {protocol_id::kTelegyr6500, "GYR6500", "GYR6500", "Telegyr 6500"},
    {protocol_id::kTelegyr8979, "GYR8979", "GYR8979", "Telegyr 8979"},
    {protocol_id::kEsca, "GYRESCA", "GYRESCA", "ESCA"},
    {protocol_id::kValmetSeries3, "TEJAS3", "TEJAS3", "Valmet Series III"},
    {protocol_id::kValmetSeries5, "TEJAS5", "TEJAS5", "Valmet Series V"},
    {protocol_id::kTejasSeries5X, "TEJAS5X", "TEJAS5X", "Tejas Series V (2 Byte RTU)"},
    {protocol_id::kTejasSeries5XTcp, "TEJAS5XLAN", "TEJAS5X", "Tejas Series V TCP (2 Byte RTU)"},
    {protocol_id::kAsynchGeneric, "GENERIC", "GENERIC", "Asynch Generic"},
    {protocol_id::kVanComm, "VANCOMM", "VANCOMM", "Van Comm"},
    {protocol_id::kCdc1, "CDC1", "CDC1", "CDC Type 1"},
    {protocol_id::kCdc2, "CDC2", "CDC2", "CDC Type 2"},
    {protocol_id::kCdc2Extended, "CDC2X", "CDC2X", "CDC Type 2 Extended"},
    {protocol_id::kCdc1Ascii, "CDC1A", "CDC1A", "CDC Type 1 (ASCII)"},
    {protocol_id::kCdc1X, "CDC1X", "CDC1X", "CDC Type 1 (12 Bit RTU)"},
    {protocol_id::kCdc2Sync, "CDC2", "CDC2", "CDC Type 2 Sync"},
    {protocol_id::kRockwell5011, "ROCK11", "ROCK11", "Rockwell 5011"},
    {protocol_id::kDnp3, "DNP", "DNP", "DNP 3.0"},
    {protocol_id::kDnp3Lan, "DNPLAN", "DNP", "DNP 3.0 (LAN/WAN)"},
    {protocol_id::kRedac70De, "REDACDE", "REDACDE", "Redac 70/DE"},
    {protocol_id::kModbusRtu, "MODRTU", "MODRTU", "Modbus/RTU"},
    {protocol_id::kModbusAscii, "MODASCII", "MODASCII", "Modbus/ASCII"},
    {protocol_id::kModbusTcp, "MODTCP", "MODTCP", "Modbus/TCP"},
    {protocol_id::kSc1801V50, "SC1801_5", "SC1801_5", "SC 1801 (Ver 5.0)"},
    {protocol_id::kSc1801V52, "SC1801_52", "SC1801_52", "SC 1801 (Ver 5.2)"},
    {protocol_id::kSc1801V541, "SC1801_541", "SC1801_541", "SC 1801 (Ver 5.4.1)"},
    {protocol_id::kSc1801V55, "SC1801_55", "SC1801_55", "SC 1801 (Ver 5.5)"},
    {protocol_id::kSc1801V60, "SC1801_6", "SC1801_6", "SC 1801 (Ver 6.0)"},
    {protocol_id::kAepAsynch, "SC1801_AEP", "SC1801_AEP", "AEP (Asynch)"},
    {protocol_id::kAepSynch, "SC1801_AEPS", "SC1801_AEP", "AEP (Synch)"},
    {protocol_id::kScadapacV50, "SCADAPAC_5", "SCADAPAC_5", "SCADAPAC (Ver 5.0)"},
    {protocol_id::kSComm111, "SCOMM", "SCOMM111", "S/Comm 111"},
    {protocol_id::kSComm11Dot1, "SCOMM", "SCOMM11", "S/Comm 11.1"},
    {protocol_id::kSCommDistribution, "SCOMMDIS", "SCOMMDIS", "S/Comm Distribution"},
    {protocol_id::kConitel2025, "CON2025", "CON2025", "Conitel 2025"},
    {protocol_id::kWestonRecon1, "RECON1", "RECON1", "Weston RECON 1"},
    {protocol_id::kRecon11, "RECON11", "RECON11", "RECON 1.1"},
    {protocol_id::kSes92, "SES92", "SES92", "SES-92"},
    {protocol_id::kSes92GreatRiver, "SES92GR", "SES92GR", "SES-92 (Great River)"},
    {protocol_id::kSes92GreatRiverTcp, "SES92GRLAN", "SES92GR", "SES-92 TCP (Great River)"},
    {protocol_id::kIec101, "IEC101", "IEC101", "IEC 870-5-101"},
    {protocol_id::kIec103, "IEC103", "IEC103", "IEC 870-5-103"},
    {protocol_id::kIec104, "IEC104", "IEC104", "IEC 870-5-104"},
    {protocol_id::kScadaConsultants, "RECON11", "RECON11", "SCADA Consultants"},
    {protocol_id::kSpaBus, "SPA-bus", "SPA-bus", "SPA-bus"},
    {protocol_id::kPert2631, "PERT1631", "PERT1631", "Pert 26/31"},
    {protocol_id::kRockwell5010Cajun, "ROCK10C", "ROCK10C", "Rockwell 5010 (Cajun)"},
    {protocol_id::kRockwell5010Lansing, "ROCK10L", "ROCK10L", "Rockwell 5010 (Lansing)"},
    {protocol_id::kRockwell5011Psi, "ROCK11P", "ROCK11", "Rockwell 5011 (PSI)"},
    {protocol_id::kToshiba, "TOSHIBA", "TOSHIBA", "Toshiba"},
    {protocol_id::kDynet, "DYNET", "DYNET", "DYNET"},
    {protocol_id::kRp570, "RP570", "RP570", "RP570"},
    {protocol_id::kRp571, "RP571", "RP571", "RP571"},
    {protocol_id::kWisp, "WISP", "WISP", "WISP+"},
    {protocol_id::kWispExtended, "WISPX", "WISPX", "WISP+ Extended"},
    {protocol_id::kDnp1, "DNP1", "DNP1", "DNP 1.0"},
    {protocol_id::kPge, "PGE", "PGE", "PG&E"},
    {protocol_id::kSouthwesternPublicService, "SPS", "SPS", "Southwestern Public Service"},
    {protocol_id::kRockwell5020, "ROCK5020", "ROCK5020", "Rockwell 5020"},
    {protocol_id::kTrw9550, "TRW9550", "TRW9550", "TRW 9550"},
    {protocol_id::kTrwSystem9B, "TRWSYS9B", "TRWSYS9B", "TRW System 9 (Ver B)"},
    {protocol_id::kTrwSystem9C, "TRWSYS9C", "TRWSYS9C", "TRW System 9 (Ver C)"},
    {protocol_id::kTrwDs850, "TRW850", "TRW850", "TRW DS-850"},
    {protocol_id::kTableEnd, nullptr, nullptr, nullptr},
};
// clang-format on

namespace {

// std::size counts the end row too, so one is taken off. This makes kRows both the number of real
// rows and the index of the end row, and the checks below use it in both ways.
constexpr std::size_t kRows = std::size(ProtocolTable) - 1;  // without the end row

// The id and all three null names must agree, so neither a real row given the end id nor a
// nameless row with another id passes as the end.
constexpr bool IsEndRow(const ProtocolTableRow& row) {
    return row.id == protocol_id::kTableEnd && !row.short_name && !row.key_name && !row.display_name;
}

// Every row before the end row has its three names and an id of its own,
// which is not the end row's.
constexpr bool RowsWellFormed() {
    // Stops before the end row, whose null names would fail the test below.
    for (std::size_t i = 0; i < kRows; ++i) {
        const ProtocolTableRow& row = ProtocolTable[i];
        // Rejecting the end id here means an end row placed too early is caught, and not only a
        // missing one. The names are tested for null alone, so an empty string would pass.
        if (row.id == protocol_id::kTableEnd || !row.short_name || !row.key_name || !row.display_name) return false;
        // Compares each row with the rows before it, so each pair is tested once: row 2 is checked
        // against rows 0 and 1. The loop runs during compilation and costs nothing at run time.
        for (std::size_t j = 0; j < i; ++j)
            if (ProtocolTable[j].id == row.id) return false;
    }
    return true;
}

// A row added after the end row lands at index kRows and fails this check, so new rows go above
// the end row.
static_assert(IsEndRow(ProtocolTable[kRows]), "the protocol table ends with its end row");
// The order of the rows is free, since only the ids have to differ. The index in FindProtocolRow
// relies on this: with two rows of one id it would keep just the first.
static_assert(RowsWellFormed(), "protocol table rows need three names and an id no other row has");

}  // namespace

// The span views the static array and copies nothing, so it stays valid for the whole run.
std::span<const ProtocolTableRow> ProtocolTableRows() { return {ProtocolTable, kRows}; }

// Returns the table's own row, or null for an id without one. The result points into static
// storage, so the caller does not free it and may keep it.
const ProtocolTableRow* FindProtocolRow(int id) {
    // Built once, on the first call, and only read afterwards. The language makes this first build
    // safe when several threads arrive together. Being local, the map is also ready when a static
    // object in another source file asks for a name before main runs.
    static const std::map<int, const ProtocolTableRow*> byId = [] {
        std::map<int, const ProtocolTableRow*> map;
        // row has to be a reference: with a copy, every stored address would point to a loop
        // variable that is gone after its pass.
        for (const ProtocolTableRow& row : ProtocolTableRows()) map.emplace(row.id, &row);
        return map;
    }();
    const auto it = byId.find(id);
    // Id 59 gives the "DNP 3.0" row. Id 52, which no row uses, gives null, and so does kTableEnd
    // (113), because the span the map was filled from leaves the end row out.
    return it == byId.end() ? nullptr : it->second;
}

namespace {
// The pointer to member chooses which name column is read, so the lookup and the handling of
// unknown ids are written once for all three names.
CString NameOf(int id, const char* ProtocolTableRow::*name) {
    const ProtocolTableRow* row = FindProtocolRow(id);
    // The row is tested before it is used, then the name itself, so an unknown id and a null name
    // both end as an empty string.
    return row && row->*name ? CString(row->*name) : CString();
}
}  // namespace

// Names of this kind can repeat: ids 17 and 18 both carry "GETAC" as short name and as key name.
// Neither can therefore be turned back into a single id.
CString ProtocolShortName(int id) { return NameOf(id, &ProtocolTableRow::short_name); }
CString ProtocolKeyName(int id) { return NameOf(id, &ProtocolTableRow::key_name); }
// The text that protocols are listed and found by: id 65 gives "Modbus/TCP". Changing it in the
// table also changes what a search by display name must match.
CString ProtocolDisplayName(int id) { return NameOf(id, &ProtocolTableRow::display_name); }

// The protocol ids: the one place each id is written. The protocol table's
// rows and each protocol class's kProtocolId are defined from these names.
//
// An id is stored in documents and capture files and selects the protocol's
// settings, so a value never changes once given. In order of value; a new
// protocol takes a value no name here uses (the table checks that its ids
// are unique when it is built).
#pragma once

namespace protocol_id {

inline constexpr int kBinary = 0;
inline constexpr int kSc1801V55 = 1;
inline constexpr int kSc1801V541 = 2;
inline constexpr int kSc1801V52 = 3;
inline constexpr int kSes92GreatRiver = 4;
inline constexpr int kConitel300 = 5;
inline constexpr int kConitel2000 = 6;
inline constexpr int kConitel2020 = 7;
inline constexpr int kConitel2100B = 8;
inline constexpr int kConitel2100H = 9;
inline constexpr int kConitel2100M = 10;
inline constexpr int kConitel3000 = 11;
inline constexpr int kScadapacV50 = 12;
inline constexpr int kWispExtended = 13;
inline constexpr int kRp571 = 14;
inline constexpr int kRockwell5010Wisconsin = 15;
inline constexpr int kRockwell5012 = 16;
inline constexpr int kGetac7020 = 17;
inline constexpr int kGetac7020Byte = 18;
inline constexpr int kGetacAout4 = 19;
inline constexpr int kGetacAout6 = 20;
inline constexpr int kGetac7020Lp = 21;
inline constexpr int kRedac70H = 22;
inline constexpr int kSouthernCo = 23;
inline constexpr int kHarris5000 = 24;
inline constexpr int kBoa = 25;
inline constexpr int kTelegyr8979 = 26;
inline constexpr int kAmtrak = 27;
inline constexpr int kSes92GreatRiverTcp = 28;
inline constexpr int kValmetSeries3 = 29;
inline constexpr int kValmetSeries5 = 30;
inline constexpr int kTejasSeries5X = 31;
inline constexpr int kAsynchGeneric = 32;
inline constexpr int kSComm111 = 33;
inline constexpr int kSComm11Dot1 = 34;
inline constexpr int kVanComm = 35;
inline constexpr int kTelegyr800 = 36;
inline constexpr int kCdc1 = 37;
inline constexpr int kCdc2 = 38;
inline constexpr int kTrw9550 = 39;
inline constexpr int kWisp = 40;
inline constexpr int kEsca = 41;
inline constexpr int kTrwSystem9B = 42;
inline constexpr int kTrwSystem9C = 43;
inline constexpr int kDnp1 = 44;
inline constexpr int kPge = 45;
inline constexpr int kTejasSeries5XTcp = 46;
inline constexpr int kTelegyr6500 = 47;
inline constexpr int kCdc1Ascii = 48;
inline constexpr int kCdc1X = 49;
inline constexpr int kCdc2Sync = 50;
inline constexpr int kAcs3000 = 51;
inline constexpr int kSCommDistribution = 53;
inline constexpr int kPert2631 = 54;
inline constexpr int kRockwell5011 = 56;
inline constexpr int kIndacticBase = 57;
inline constexpr int kIndacticExtended = 58;
inline constexpr int kDnp3 = 59;
inline constexpr int kRedac70De = 60;
inline constexpr int kIec104 = 61;
inline constexpr int kTrwDs850 = 62;
inline constexpr int kModbusRtu = 64;
inline constexpr int kModbusTcp = 65;
inline constexpr int kWestonRecon1 = 66;
inline constexpr int kAepSynch = 67;
inline constexpr int kCdc2Extended = 69;
inline constexpr int kSc1801V50 = 70;
inline constexpr int kModbusAscii = 71;
inline constexpr int kConitel2025 = 73;
inline constexpr int kSc1801V60 = 74;
inline constexpr int kAepAsynch = 75;
inline constexpr int kSes92 = 76;
inline constexpr int kRecon11 = 77;
inline constexpr int kIec101 = 78;
inline constexpr int kScadaConsultants = 79;
inline constexpr int kSouthwesternPublicService = 81;
inline constexpr int kRockwell5020 = 82;
inline constexpr int kHarrisMicro1 = 98;
inline constexpr int kGetacSdlc = 99;
inline constexpr int kSpaBus = 100;
inline constexpr int kConitel2000CwEdison = 101;
inline constexpr int kConitel2020CwEdison = 102;
inline constexpr int kConitel3000CwEdison = 103;
inline constexpr int kConitel300CwEdison = 104;
inline constexpr int kRockwell5010Cajun = 105;
inline constexpr int kRockwell5010Lansing = 106;
inline constexpr int kRockwell5011Psi = 107;
inline constexpr int kToshiba = 108;
inline constexpr int kDnp3Lan = 109;
inline constexpr int kIec103 = 110;
inline constexpr int kDynet = 111;
inline constexpr int kRp570 = 112;

// The id of the protocol table's end row; no protocol has it.
inline constexpr int kTableEnd = 113;

}  // namespace protocol_id

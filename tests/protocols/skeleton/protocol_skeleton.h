// The skeleton family: the least a protocol family is, on a small made-up
// character protocol, for protocols/README.md to point at. It lives with the
// tests and never reaches the program: no table row has its id, and the tests
// register it only for as long as they run (see SkeletonRegistration).
//
// A frame, in both directions, octet by octet:
//
//   A5        start octet, outside the check code
//   station   the RTU's address                          parameter 0
//   function  1 read values, 2 read status               the function code
//   length    the data octets that follow                parameter 1 (the last:
//                                                        the frame length)
//   data      read values: two signed 16-bit values, high octet first;
//             read status: one octet of eight inputs, input 0 in bit 0
//   sum       station to the end of the data added, modulo 256
//
// A request carries no data (length 0). Everything but the start octet and
// the check code's caption is the table-driven base's, set up from the
// family's protocol defaults and exchange templates below.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/dict.h"
#include "core/exchange.h"
#include "engine/protocol/protocol_asynch.h"
#include "engine/registry/proto_factory.h"

class CProtocolSkeleton : public CProtocolAsynch {
public:
    // A test-only id: above every id of the protocol table.
    static constexpr int kProtocolId = 990;
    static constexpr DWORD kStartOctet = 0xA5;

    enum Function { kReadValues = 1, kReadStatus = 2 };
    enum Param { kParamStation = 0, kParamLength = 1 };

    // The additive check code.
    CProtocolSkeleton();

    // The family's caption: "Sum".
    CString CheckCodeName() override;
    // A frame starts at its start octet; any other first octet is no frame.
    FrameStart FindFrameStart(const CQorBitArray& records, int direction, int& start) override;
    // The start octet goes out before every frame.
    int GetFramePrefix(int direction, DWORD& character) override;
};

// The family's sections of the protocol files, as "Protocol.prm" and
// "Protocol.cfg" would hold them under the short and key name "SKELETON".
extern const std::string_view kSkeletonPrm;
extern const std::string_view kSkeletonCfg;

// Registers the family under its id for the life of the object, as a family's
// static factory object registers it for the life of the program.
struct SkeletonRegistration {
    CKTProtoFactory<CProtocolSkeleton, CProtocolSkeleton::kProtocolId> factory;
};

// A protocol object of the family made through the registry and set up as a
// document sets it up: configured from the "protocol_defaults", "spcl" and
// "point_info" records of its section, holding the exchanges of its
// templates.
struct SkeletonLine {
    std::unique_ptr<CProtocol> protocol;
    CKTDict defaults, options, pointInfo, settings;
    ComponentList components;
    std::vector<std::unique_ptr<CKTExchange>> owned;
    ExchangeList exchanges;
    bool loaded = false;

    SkeletonLine();
    CProtocol& p() { return *protocol; }
    CKTExchange* Find(const char* name) const;
};

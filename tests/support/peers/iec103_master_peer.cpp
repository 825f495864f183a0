// A controlling station of IEC 870-5-103 made from the lib60870 peer's
// CS101 unbalanced master, run by the tests against Kestrix's 103 station
// over a serial device (one end of a pseudo-terminal pair). The master has a
// one-octet link address, cause and common address and a two-octet object
// address, which stands for the function type (low octet) and information
// number (high octet); the 103 ASDUs are built raw. After the link is up it
// sends, a second or two apart: a time synchronization, a general
// interrogation with scan number 5, a general command (FUN 160, INF 16, ON,
// RII 3), a generic command for the general interrogation of generic data
// (INF 245, RII 7) and one for reading a directory (INF 242, RII 8), polling
// the station all the while. Every frame received is printed as it came,
//   rcvd <octets in hex>
// and every ASDU the library hands on (it leaves out some 103 ASDUs it does
// not know) as
//   asdu <type> <vsq> <cause> <common address> <payload octets in hex>
// Built into the test tree only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include "cs101_master.h"
#include "hal_serial.h"
#include "hal_thread.h"
#include "hal_time.h"
}

namespace {

bool OnAsdu(void*, int, CS101_ASDU asdu) {
    std::printf("asdu %d %d %d %d ", static_cast<int>(CS101_ASDU_getTypeID(asdu)),
                CS101_ASDU_getNumberOfElements(asdu) | (CS101_ASDU_isSequence(asdu) ? 0x80 : 0),
                static_cast<int>(CS101_ASDU_getCOT(asdu)), CS101_ASDU_getCA(asdu));
    const uint8_t* payload = CS101_ASDU_getPayload(asdu);
    for (int i = 0; i < CS101_ASDU_getPayloadSize(asdu); ++i) std::printf("%02x", payload[i]);
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

// Every frame received, as it came: "rcvd <octets in hex>".
void OnRaw(void*, uint8_t* msg, int size, bool sent) {
    if (sent) return;
    std::printf("rcvd ");
    for (int i = 0; i < size; ++i) std::printf("%02x", msg[i]);
    std::printf("\n");
    std::fflush(stdout);
}

// Runs the link and polls the station for `ms` milliseconds.
void Run(CS101_Master master, int ms) {
    const uint64_t end = Hal_getTimeInMs() + static_cast<uint64_t>(ms);
    uint64_t nextPoll = 0;
    while (Hal_getTimeInMs() < end) {
        if (Hal_getTimeInMs() >= nextPoll) {
            CS101_Master_pollSingleSlave(master, 1);
            nextPoll = Hal_getTimeInMs() + 100;
        }
        CS101_Master_run(master);
        Thread_sleep(5);
    }
}

void Send(CS101_Master master, int type, int cause, std::vector<uint8_t> payload) {
    CS101_AppLayerParameters parameters = CS101_Master_getAppLayerParameters(master);
    CS101_ASDU asdu =
        CS101_ASDU_create(parameters, false, static_cast<CS101_CauseOfTransmission>(cause), 0, 1, false, false);
    CS101_ASDU_setTypeID(asdu, static_cast<TypeID>(type));
    CS101_ASDU_addPayload(asdu, payload.data(), static_cast<int>(payload.size()));
    CS101_ASDU_setNumberOfElements(asdu, 1);
    CS101_Master_useSlaveAddress(master, 1);
    CS101_Master_sendASDU(master, asdu);
    CS101_ASDU_destroy(asdu);
    std::printf("sent %d\n", type);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s device\n", argv[0]);
        return 2;
    }
    SerialPort port = SerialPort_create(argv[1], 9600, 8, 'E', 1);
    if (!port || !SerialPort_open(port)) {
        std::printf("no port\n");
        if (port) SerialPort_destroy(port);
        return 1;
    }
    struct sLinkLayerParameters link = {1, 500, 1000, false, 1000};
    struct sCS101_AppLayerParameters app = {1, 1, 1, 0, 1, 2, 249};
    CS101_Master master = CS101_Master_create(port, &link, &app, IEC60870_LINK_LAYER_UNBALANCED);
    CS101_Master_setASDUReceivedHandler(master, OnAsdu, nullptr);
    CS101_Master_setRawMessageHandler(master, OnRaw, nullptr);
    CS101_Master_addSlave(master, 1);
    // The link is reset and the station's first data read.
    Run(master, 2000);

    // Time synchronization: CP56Time2a of now.
    struct sCP56Time2a now;
    CP56Time2a_createFromMsTimestamp(&now, Hal_getTimeInMs());
    std::vector<uint8_t> sync = {255, 0};
    sync.insert(sync.end(), now.encodedValue, now.encodedValue + 7);
    Send(master, 6, 8, sync);
    Run(master, 1500);
    Send(master, 7, 9, {255, 0, 5});
    Run(master, 2500);
    Send(master, 20, 20, {160, 16, 2, 3});
    Run(master, 1500);
    Send(master, 21, 42, {254, 245, 7, 0});
    Run(master, 2500);
    Send(master, 21, 42, {254, 242, 8, 0});
    Run(master, 1500);
    std::printf("done\n");
    std::fflush(stdout);
    CS101_Master_destroy(master);
    SerialPort_destroy(port);
    return 0;
}

// A CS104 controlling station from the lib60870 peer, run by the tests
// against Kestrix's controlled station: connects to host:port, starts data
// transfer, sends a station interrogation, a group 1 interrogation, a
// general counter interrogation, a clock
// synchronization, a single command (select, then execute) and a double
// command (select, then execute) at IOA 5000, each a second apart, then
// waits `linger` seconds for spontaneous data. Every ASDU received is
// printed on its own line:
//   asdu <type> <cause> <negative 0/1> <common address> <ioa>...
// and "closed" when the connection ends. Options after the linger time:
//   --requests  in place of the session above, the requests a station
//               answers on its own: a read of IOA 101, a test command with
//               time tag, a single command with time tag (58) at IOA 5000,
//               an interrogation with cause 3, an interrogation of common
//               address 7 and a single command execute at IOA 4999
//   --idle      connect and send nothing (no STARTDT) for the linger time;
//               every APDU is printed as "raw rcvd|send <octets>"
// Built into the test tree only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {
#include "cs104_connection.h"
#include "hal_thread.h"
#include "hal_time.h"
}

namespace {

bool OnAsdu(void*, int, CS101_ASDU asdu) {
    std::printf("asdu %d %d %d %d", static_cast<int>(CS101_ASDU_getTypeID(asdu)),
                static_cast<int>(CS101_ASDU_getCOT(asdu)), CS101_ASDU_isNegative(asdu) ? 1 : 0, CS101_ASDU_getCA(asdu));
    for (int i = 0; i < CS101_ASDU_getNumberOfElements(asdu); ++i) {
        InformationObject io = CS101_ASDU_getElement(asdu, i);
        if (!io) continue;
        std::printf(" %d", InformationObject_getObjectAddress(io));
        InformationObject_destroy(io);
    }
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

void OnConnection(void*, CS104_Connection, CS104_ConnectionEvent event) {
    if (event == CS104_CONNECTION_CLOSED) {
        std::printf("closed\n");
        std::fflush(stdout);
    }
}

void OnRaw(void*, uint8_t* msg, int size, bool sent) {
    std::printf("raw %s", sent ? "send" : "rcvd");
    for (int i = 0; i < size; ++i) std::printf(" %02x", msg[i]);
    std::printf("\n");
    std::fflush(stdout);
}

// What a station answers on its own, each half a second apart.
void SendRequests(CS104_Connection con) {
    struct sCP56Time2a now;
    CP56Time2a_createFromMsTimestamp(&now, Hal_getTimeInMs());
    CS104_Connection_sendReadCommand(con, 1, 101);
    Thread_sleep(500);
    CS104_Connection_sendTestCommandWithTimestamp(con, 1, 0x1234, &now);
    Thread_sleep(500);
    InformationObject timed =
        reinterpret_cast<InformationObject>(SingleCommandWithCP56Time2a_create(nullptr, 5000, true, false, 0, &now));
    CS104_Connection_sendProcessCommandEx(con, CS101_COT_ACTIVATION, 1, timed);
    InformationObject_destroy(timed);
    Thread_sleep(500);
    CS104_Connection_sendInterrogationCommand(con, CS101_COT_SPONTANEOUS, 1, IEC60870_QOI_STATION);
    Thread_sleep(500);
    CS104_Connection_sendInterrogationCommand(con, CS101_COT_ACTIVATION, 7, IEC60870_QOI_STATION);
    Thread_sleep(500);
    InformationObject sc = reinterpret_cast<InformationObject>(SingleCommand_create(nullptr, 4999, true, false, 0));
    CS104_Connection_sendProcessCommandEx(con, CS101_COT_ACTIVATION, 1, sc);
    InformationObject_destroy(sc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s host port [linger seconds]\n", argv[0]);
        return 2;
    }
    const int linger = argc > 3 ? std::atoi(argv[3]) : 3;
    bool requests = false, idle = false;
    for (int i = 4; i < argc; ++i) {
        requests |= std::strcmp(argv[i], "--requests") == 0;
        idle |= std::strcmp(argv[i], "--idle") == 0;
    }
    CS104_Connection con = CS104_Connection_create(argv[1], std::atoi(argv[2]));
    CS104_Connection_setConnectionHandler(con, OnConnection, nullptr);
    CS104_Connection_setASDUReceivedHandler(con, OnAsdu, nullptr);
    if (idle) CS104_Connection_setRawMessageHandler(con, OnRaw, nullptr);
    if (!CS104_Connection_connect(con)) {
        std::printf("no connection\n");
        CS104_Connection_destroy(con);
        return 1;
    }
    if (idle) {
        Thread_sleep(1000 * linger);
        std::printf("done\n");
        std::fflush(stdout);
        CS104_Connection_destroy(con);
        return 0;
    }
    CS104_Connection_sendStartDT(con);
    Thread_sleep(500);
    if (requests) {
        SendRequests(con);
        Thread_sleep(1000 * linger);
        std::printf("done\n");
        std::fflush(stdout);
        CS104_Connection_destroy(con);
        return 0;
    }
    CS104_Connection_sendInterrogationCommand(con, CS101_COT_ACTIVATION, 1, IEC60870_QOI_STATION);
    Thread_sleep(1000);
    CS104_Connection_sendInterrogationCommand(con, CS101_COT_ACTIVATION, 1, IEC60870_QOI_GROUP_1);
    Thread_sleep(1000);
    CS104_Connection_sendCounterInterrogationCommand(con, CS101_COT_ACTIVATION, 1, IEC60870_QCC_RQT_GENERAL);
    Thread_sleep(500);
    struct sCP56Time2a now;
    CP56Time2a_createFromMsTimestamp(&now, Hal_getTimeInMs());
    CS104_Connection_sendClockSyncCommand(con, 1, &now);
    Thread_sleep(500);
    for (bool select : {true, false}) {
        InformationObject sc =
            reinterpret_cast<InformationObject>(SingleCommand_create(nullptr, 5000, true, select, 0));
        CS104_Connection_sendProcessCommandEx(con, CS101_COT_ACTIVATION, 1, sc);
        InformationObject_destroy(sc);
        Thread_sleep(500);
    }
    for (bool select : {true, false}) {
        InformationObject dc = reinterpret_cast<InformationObject>(DoubleCommand_create(nullptr, 5000, 2, select, 0));
        CS104_Connection_sendProcessCommandEx(con, CS101_COT_ACTIVATION, 1, dc);
        InformationObject_destroy(dc);
        Thread_sleep(500);
    }
    Thread_sleep(1000 * linger);
    std::printf("done\n");
    std::fflush(stdout);
    CS104_Connection_destroy(con);
    return 0;
}

// A CS101 station from the lib60870 peer, run by the tests against
// Kestrix's IEC 870-5-101 simulators on a serial line (a pseudo-terminal):
//
//   kx_iec101_peer <device> master|slave [options]
//     --balanced         balanced transmission (else unbalanced)
//     --la N --cot N --ca N --ioa N
//                        octets of the link address (0-2), the cause of
//                        transmission (1-2), the common address (1-2) and the
//                        object address (1-3)
//     --address A        the controlled station's link address (default 1; 0
//                        without an address field)
//     --seconds S        how long to run (default 8)
//     --class1           (unbalanced master) poll class 1 data only, and send
//                        nothing else
//
// The controlling station (master) resets the link, polls the station, and
// once the link is up sends a station interrogation, a counter
// interrogation, a single command select and execute at IOA 5000 and a
// clock synchronization, a second apart. The controlled station (slave)
// answers a station interrogation with a single point (IOA 101) and a
// scaled value (IOA 102), a counter interrogation with an integrated total
// (IOA 201), confirms and terminates commands, and sends a scaled value
// (IOA 110) as class 2 data every second.
//
// Every ASDU received is printed on its own line:
//   asdu <type> <cause> <negative 0/1> <common address> <ioa>...
// "link <state>" when the link layer's state changes, "raw send|rcvd <octets>"
// for every frame, and "done" at the end.
// Built into the test tree only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "cs101_master.h"
#include "cs101_slave.h"
#include "hal_serial.h"
#include "hal_thread.h"
#include "hal_time.h"
}

namespace {

void PrintAsdu(CS101_ASDU asdu) {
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
}

const char* StateName(LinkLayerState state) {
    switch (state) {
    case LL_STATE_IDLE: return "idle";
    case LL_STATE_ERROR: return "error";
    case LL_STATE_BUSY: return "busy";
    case LL_STATE_AVAILABLE: return "available";
    }
    return "?";
}

void OnLinkState(void*, int, LinkLayerState state) {
    std::printf("link %s\n", StateName(state));
    std::fflush(stdout);
}

// Every frame on the line, for the tests' failure messages: "raw <send|rcvd> <octets>".
void OnRaw(void*, uint8_t* msg, int size, bool sent) {
    std::printf("raw %s", sent ? "send" : "rcvd");
    for (int i = 0; i < size; ++i) std::printf(" %02x", msg[i]);
    std::printf("\n");
    std::fflush(stdout);
}

bool OnMasterAsdu(void*, int, CS101_ASDU asdu) {
    PrintAsdu(asdu);
    return true;
}

struct Options {
    const char* device = nullptr;
    bool master = true;
    bool balanced = false;
    int la = 1, cot = 2, ca = 2, ioa = 3;
    int address = 1;
    int seconds = 8;
    bool class1 = false;
};

void Apply(const Options& o, LinkLayerParameters ll, CS101_AppLayerParameters al) {
    ll->addressLength = o.la;
    ll->useSingleCharACK = false;
    ll->timeoutForAck = 500;
    al->sizeOfCOT = o.cot;
    al->sizeOfCA = o.ca;
    al->sizeOfIOA = o.ioa;
    al->originatorAddress = 0;
}

int RunMaster(const Options& o, SerialPort port) {
    CS101_Master master =
        CS101_Master_create(port, nullptr, nullptr,
                            o.balanced ? IEC60870_LINK_LAYER_BALANCED : IEC60870_LINK_LAYER_UNBALANCED);
    Apply(o, CS101_Master_getLinkLayerParameters(master), CS101_Master_getAppLayerParameters(master));
    CS101_Master_setASDUReceivedHandler(master, OnMasterAsdu, nullptr);
    CS101_Master_setLinkLayerStateChanged(master, OnLinkState, nullptr);
    CS101_Master_setRawMessageHandler(master, OnRaw, nullptr);
    if (o.balanced) {
        CS101_Master_setOwnAddress(master, o.address + 1);
        CS101_Master_useSlaveAddress(master, o.address);
    } else {
        CS101_Master_addSlave(master, o.address);
        CS101_Master_useSlaveAddress(master, o.address);
    }
    const uint64_t start = Hal_getTimeInMs();
    const uint64_t end = start + 1000ULL * static_cast<uint64_t>(o.seconds);
    int step = 0;
    uint64_t next = start + 1000;
    while (Hal_getTimeInMs() < end) {
        if (o.class1) {
            CS101_Master_pollSingleSlaveClass1(master, o.address);
            CS101_Master_run(master);
            Thread_sleep(50);
            continue;
        }
        if (!o.balanced) CS101_Master_pollSingleSlave(master, o.address);
        CS101_Master_run(master);
        const bool ready = o.balanced || CS101_Master_isChannelReady(master, o.address);
        if (Hal_getTimeInMs() >= next && ready && step < 6) {
            if (!o.balanced) CS101_Master_useSlaveAddress(master, o.address);
            switch (step) {
            case 0: CS101_Master_sendInterrogationCommand(master, CS101_COT_ACTIVATION, 1, IEC60870_QOI_STATION); break;
            case 1: CS101_Master_sendCounterInterrogationCommand(master, CS101_COT_ACTIVATION, 1, 5); break;
            case 2:
            case 3: {
                InformationObject sc =
                    reinterpret_cast<InformationObject>(SingleCommand_create(nullptr, 5000 % (1 << (8 * o.ioa)), true,
                                                                             step == 2, 0));
                CS101_Master_sendProcessCommand(master, CS101_COT_ACTIVATION, 1, sc);
                InformationObject_destroy(sc);
                break;
            }
            case 4: {
                struct sCP56Time2a now;
                CP56Time2a_createFromMsTimestamp(&now, Hal_getTimeInMs());
                CS101_Master_sendClockSyncCommand(master, 1, &now);
                break;
            }
            default: break;
            }
            ++step;
            next = Hal_getTimeInMs() + 1000;
        }
        Thread_sleep(o.balanced ? 5 : 50);
    }
    std::printf("done\n");
    std::fflush(stdout);
    CS101_Master_destroy(master);
    return 0;
}

// ---- the controlled station

CS101_AppLayerParameters g_al = nullptr;

bool OnInterrogation(void*, IMasterConnection connection, CS101_ASDU asdu, uint8_t qoi) {
    PrintAsdu(asdu);
    IMasterConnection_sendACT_CON(connection, asdu, false);
    if (qoi == IEC60870_QOI_STATION) {
        CS101_ASDU answer = CS101_ASDU_create(g_al, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
        InformationObject sp =
            reinterpret_cast<InformationObject>(SinglePointInformation_create(nullptr, 101, true,
                                                                              IEC60870_QUALITY_GOOD));
        CS101_ASDU_addInformationObject(answer, sp);
        InformationObject_destroy(sp);
        IMasterConnection_sendASDU(connection, answer);
        CS101_ASDU_destroy(answer);
        answer = CS101_ASDU_create(g_al, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
        InformationObject mv =
            reinterpret_cast<InformationObject>(MeasuredValueScaled_create(nullptr, 102, 42, IEC60870_QUALITY_GOOD));
        CS101_ASDU_addInformationObject(answer, mv);
        InformationObject_destroy(mv);
        IMasterConnection_sendASDU(connection, answer);
        CS101_ASDU_destroy(answer);
    }
    IMasterConnection_sendACT_TERM(connection, asdu);
    return true;
}

bool OnCounterInterrogation(void*, IMasterConnection connection, CS101_ASDU asdu, QualifierOfCIC) {
    PrintAsdu(asdu);
    IMasterConnection_sendACT_CON(connection, asdu, false);
    CS101_ASDU answer = CS101_ASDU_create(g_al, false, CS101_COT_REQUESTED_BY_GENERAL_COUNTER, 0, 1, false, false);
    BinaryCounterReading reading = BinaryCounterReading_create(nullptr, 1234, 0, false, false, false);
    InformationObject it = reinterpret_cast<InformationObject>(IntegratedTotals_create(nullptr, 201, reading));
    CS101_ASDU_addInformationObject(answer, it);
    InformationObject_destroy(it);
    BinaryCounterReading_destroy(reading);
    IMasterConnection_sendASDU(connection, answer);
    CS101_ASDU_destroy(answer);
    IMasterConnection_sendACT_TERM(connection, asdu);
    return true;
}

bool OnSlaveAsdu(void*, IMasterConnection connection, CS101_ASDU asdu) {
    PrintAsdu(asdu);
    if (CS101_ASDU_getTypeID(asdu) != C_SC_NA_1 || CS101_ASDU_getCOT(asdu) != CS101_COT_ACTIVATION) return false;
    InformationObject io = CS101_ASDU_getElement(asdu, 0);
    const bool select = io && SingleCommand_isSelect(reinterpret_cast<SingleCommand>(io));
    if (io) InformationObject_destroy(io);
    IMasterConnection_sendACT_CON(connection, asdu, false);
    if (!select) IMasterConnection_sendACT_TERM(connection, asdu);
    return true;
}

bool OnClockSync(void*, IMasterConnection, CS101_ASDU asdu, CP56Time2a) {
    PrintAsdu(asdu);
    return true;
}

int RunSlave(const Options& o, SerialPort port) {
    CS101_Slave slave = CS101_Slave_create(port, nullptr, nullptr,
                                           o.balanced ? IEC60870_LINK_LAYER_BALANCED : IEC60870_LINK_LAYER_UNBALANCED);
    Apply(o, CS101_Slave_getLinkLayerParameters(slave), CS101_Slave_getAppLayerParameters(slave));
    g_al = CS101_Slave_getAppLayerParameters(slave);
    CS101_Slave_setLinkLayerAddress(slave, o.address);
    CS101_Slave_setLinkLayerAddressOtherStation(slave, o.address + 1);
    CS101_Slave_setInterrogationHandler(slave, OnInterrogation, nullptr);
    CS101_Slave_setCounterInterrogationHandler(slave, OnCounterInterrogation, nullptr);
    CS101_Slave_setASDUHandler(slave, OnSlaveAsdu, nullptr);
    CS101_Slave_setClockSyncHandler(slave, OnClockSync, nullptr);
    CS101_Slave_setLinkLayerStateChanged(slave, OnLinkState, nullptr);
    CS101_Slave_setRawMessageHandler(slave, OnRaw, nullptr);
    const uint64_t end = Hal_getTimeInMs() + 1000ULL * static_cast<uint64_t>(o.seconds);
    uint64_t nextValue = Hal_getTimeInMs() + 1000;
    int16_t value = 0;
    while (Hal_getTimeInMs() < end) {
        CS101_Slave_run(slave);
        if (Hal_getTimeInMs() >= nextValue) {
            CS101_ASDU periodic = CS101_ASDU_create(g_al, false, CS101_COT_PERIODIC, 0, 1, false, false);
            InformationObject io =
                reinterpret_cast<InformationObject>(MeasuredValueScaled_create(nullptr, 110, value++,
                                                                               IEC60870_QUALITY_GOOD));
            CS101_ASDU_addInformationObject(periodic, io);
            InformationObject_destroy(io);
            CS101_Slave_enqueueUserDataClass2(slave, periodic);
            CS101_ASDU_destroy(periodic);
            nextValue = Hal_getTimeInMs() + 1000;
        }
        Thread_sleep(1);
    }
    std::printf("done\n");
    std::fflush(stdout);
    CS101_Slave_destroy(slave);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s device master|slave [--balanced] [--la N] [--cot N] [--ca N] [--ioa N] "
                     "[--address A] [--seconds S]\n",
                     argv[0]);
        return 2;
    }
    Options o;
    o.device = argv[1];
    o.master = std::strcmp(argv[2], "slave") != 0;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const int v = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
        if (a == "--balanced") {
            o.balanced = true;
            continue;
        }
        if (a == "--class1") {
            o.class1 = true;
            continue;
        }
        if (a == "--la")
            o.la = v;
        else if (a == "--cot")
            o.cot = v;
        else if (a == "--ca")
            o.ca = v;
        else if (a == "--ioa")
            o.ioa = v;
        else if (a == "--address")
            o.address = v;
        else if (a == "--seconds")
            o.seconds = v;
        ++i;
    }
    // Without an address field every frame reads as address 0.
    if (o.la == 0) o.address = 0;
    SerialPort port = SerialPort_create(o.device, 9600, 8, 'E', 1);
    if (!port || !SerialPort_open(port)) {
        std::printf("no port\n");
        return 1;
    }
    const int result = o.master ? RunMaster(o, port) : RunSlave(o, port);
    SerialPort_close(port);
    SerialPort_destroy(port);
    return result;
}

// Test peer: the opendnp3 master (address 1) against an outstation at
// address 10, printing what it saw. Built only in the test tree when the
// peers are there (KX_PEERS_DIR); never part of the program.
//
//   kx_dnp3_master_peer tcp PORT SECONDS [lan] [probe]
//   kx_dnp3_master_peer serial DEVICE SECONDS [probe]
//
// The master connects to 127.0.0.1:PORT (or opens the serial device), runs
// its start-up tasks (time synchronisation non-LAN, or LAN with "lan"), then
// once they are done a select-before-operate and a direct operate of a
// control relay output block at index 0, a select-before-operate of a 16-bit
// analog output at index 0 with the value 1234, and an integrity poll; it
// then listens until SECONDS have passed. With "probe" it reads, one after
// the other, all analog inputs (g30v0), binary inputs 0-9 (g1v2), all
// analog output status (g40v0) and asks for a cold restart, each after a
// line "probe <name>". One line each on stdout:
//   task <TYPE> <RESULT>          a master task ended (start-up and polls)
//   iin <hex>                     the IIN of each response (IIN1 low)
//   <kind> <event|static> <index> <value>   binary, analog, counter values
//   fragment <solicited|unsolicited> static <n> events <n>   each fragment's values
//   command <name> <summary> <status>...    a command's result
//   restart <summary>             the result of the cold restart
//   done
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <opendnp3/DNP3Manager.h>
#include <opendnp3/channel/SerialSettings.h>
#include <opendnp3/logging/LogLevels.h>
#include <opendnp3/master/IMasterApplication.h>
#include <opendnp3/master/ISOEHandler.h>

using namespace opendnp3;

namespace {

std::mutex g_print;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_print);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

class Application : public IMasterApplication {
public:
    UTCTimestamp Now() override {
        return UTCTimestamp(static_cast<uint64_t>(std::chrono::duration_cast<
                                                      std::chrono::milliseconds>(std::chrono::system_clock::now()
                                                                                     .time_since_epoch())
                                                      .count()));
    }
    void OnReceiveIIN(const IINField& iin) override {
        char text[32];
        std::snprintf(text, sizeof text, "iin %04x", iin.LSB | (iin.MSB << 8));
        Say(text);
    }
    void OnTaskComplete(const TaskInfo& info) override {
        Say(std::string("task ") + MasterTaskTypeSpec::to_string(info.type) + " " +
            TaskCompletionSpec::to_string(info.result));
        std::lock_guard<std::mutex> hold(m_lock);
        if (info.type == MasterTaskType::ENABLE_UNSOLICITED) m_started = true;
        m_changed.notify_all();
    }
    bool WaitStarted(int seconds) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_started; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
};

class Values : public ISOEHandler {
public:
    void BeginFragment(const ResponseInfo&) override {
        std::lock_guard<std::mutex> hold(m_lock);
        s_static = 0;
        s_events = 0;
    }
    void EndFragment(const ResponseInfo& info) override {
        std::lock_guard<std::mutex> hold(m_lock);
        Say(std::string("fragment ") + (info.unsolicited ? "unsolicited" : "solicited") + " static " +
            std::to_string(s_static) + " events " + std::to_string(s_events));
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<Binary>>& values) override {
        values.ForeachItem([&](const Indexed<Binary>& v) { Print("binary", info, v.index, v.value.value ? 1 : 0); });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<DoubleBitBinary>>& values) override {
        values.ForeachItem([&](const Indexed<DoubleBitBinary>& v) {
            Print("double", info, v.index, static_cast<double>(static_cast<int>(v.value.value)));
        });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<Analog>>& values) override {
        values.ForeachItem([&](const Indexed<Analog>& v) { Print("analog", info, v.index, v.value.value); });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<Counter>>& values) override {
        values.ForeachItem([&](const Indexed<Counter>& v) { Print("counter", info, v.index, v.value.value); });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<FrozenCounter>>& values) override {
        values.ForeachItem([&](const Indexed<FrozenCounter>& v) { Print("frozen", info, v.index, v.value.value); });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<BinaryOutputStatus>>& values) override {
        values.ForeachItem([&](const Indexed<BinaryOutputStatus>& v) {
            Print("output", info, v.index, v.value.value ? 1 : 0);
        });
    }
    void Process(const HeaderInfo& info, const ICollection<Indexed<AnalogOutputStatus>>& values) override {
        values.ForeachItem([&](const Indexed<AnalogOutputStatus>& v) {
            Print("analogoutput", info, v.index, v.value.value);
        });
    }
    void Process(const HeaderInfo&, const ICollection<Indexed<OctetString>>&) override {}
    void Process(const HeaderInfo&, const ICollection<Indexed<TimeAndInterval>>&) override {}
    void Process(const HeaderInfo&, const ICollection<Indexed<BinaryCommandEvent>>&) override {}
    void Process(const HeaderInfo&, const ICollection<Indexed<AnalogCommandEvent>>&) override {}
    void Process(const HeaderInfo&, const ICollection<DNPTime>&) override {}

private:
    std::mutex m_lock;
    static inline int s_static = 0;
    static inline int s_events = 0;

    static void Print(const char* kind, const HeaderInfo& info, uint16_t index, double value) {
        ++(info.isEventVariation ? s_events : s_static);
        char text[128];
        std::snprintf(text, sizeof text, "%s %s %u %g", kind, info.isEventVariation ? "event" : "static", index, value);
        Say(text);
    }
};

// Waits for a command's result and prints it.
class Command {
public:
    explicit Command(const char* name) : m_name(name) {}
    CommandResultCallbackT Callback() {
        return [this](const ICommandTaskResult& result) {
            std::string line = "command " + m_name + " " + TaskCompletionSpec::to_string(result.summary);
            result.ForeachItem([&](const CommandPointResult& r) {
                line += std::string(" ") + CommandStatusSpec::to_string(r.status);
            });
            Say(line);
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
            m_changed.notify_all();
        };
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_done; });
    }

private:
    std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s tcp PORT SECONDS [lan] | serial DEVICE SECONDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int seconds = std::atoi(argv[3]);
    bool lan = false, probe = false;
    for (int i = 4; i < argc; ++i) {
        lan = lan || std::string(argv[i]) == "lan";
        probe = probe || std::string(argv[i]) == "probe";
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    DNP3Manager manager(2);
    std::shared_ptr<IChannel> channel;
    if (mode == "serial") {
        SerialSettings serial;
        serial.deviceName = argv[2];
        serial.asyncOpenDelay = TimeDuration::Milliseconds(10);
        channel = manager.AddSerial("serial", levels::NOTHING, ChannelRetry::Default(), serial, nullptr);
    } else {
        channel = manager.AddTCPClient("client", levels::NOTHING, ChannelRetry::Default(),
                                       {IPEndpoint("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[2])))},
                                       "127.0.0.1", nullptr);
    }
    MasterStackConfig config;
    config.master.responseTimeout = TimeDuration::Seconds(3);
    config.master.timeSyncMode = lan ? TimeSyncMode::LAN : TimeSyncMode::NonLAN;
    config.link.LocalAddr = 1;
    config.link.RemoteAddr = 10;
    config.link.KeepAliveTimeout = TimeDuration::Max();
    auto application = std::make_shared<Application>();
    auto values = std::make_shared<Values>();
    auto master = channel->AddMaster("master", values, application, config);
    master->Enable();

    if (application->WaitStarted(15)) {
        {
            Command c("select-operate-crob");
            master->SelectAndOperate(ControlRelayOutputBlock(OperationType::LATCH_ON), 0, c.Callback());
            c.Wait();
        }
        {
            Command c("direct-operate-crob");
            master->DirectOperate(ControlRelayOutputBlock(OperationType::LATCH_ON), 0, c.Callback());
            c.Wait();
        }
        {
            Command c("select-operate-analog");
            master->SelectAndOperate(AnalogOutputInt16(1234), 0, c.Callback());
            c.Wait();
        }
        master->ScanClasses(ClassField::AllClasses(), values);
        if (probe) {
            auto step = [](const char* name) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                Say(std::string("probe ") + name);
            };
            step("g30v0");
            master->ScanAllObjects(GroupVariationID(30, 0), values);
            step("g1v2-0-9");
            master->ScanRange(GroupVariationID(1, 2), 0, 9, values);
            step("g40v0");
            master->ScanAllObjects(GroupVariationID(40, 0), values);
            step("cold-restart");
            master->Restart(RestartType::COLD, [](const RestartOperationResult& result) {
                Say(std::string("restart ") + TaskCompletionSpec::to_string(result.summary));
            });
            step("end");
        }
    } else {
        Say("start-up did not finish");
    }
    std::this_thread::sleep_until(end);
    Say("done");
    manager.Shutdown();
    return 0;
}

// The FT 1.2 link procedures: the frame count bit of the primary station,
// the answers of the secondary station and the repeated answer to a
// repeated frame; then a session with a real unbalanced controlled station
// (lib60870's CS101 slave) on a pseudo-terminal pair, the frames built and
// read by the protocol.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "protocols/iec60870/iec_link_ft12.h"
#include "tests/support/iec_line.h"
#include "tests/support/peers.h"
#include "tests/support/serial_fixtures.h"

namespace {

using namespace kxtest;
using Octs = std::vector<uint8_t>;
using Link = CKTIECDataLink;

// The expected octets add up from the control field bits: 0x40 marks a frame of the primary
// station, 0x20 is the FCB, 0x10 the FCV, and the low four bits are the function. The steps share
// one link, so their order matters.
TEST(IecFt12LinkTest, PrimaryStationAlternatesFcbOverConfirmedFrames) {
    Link link;
    EXPECT_EQ(link.PrimaryControl(9), 0x49) << "status request: no FCV";
    EXPECT_EQ(link.PrimaryControl(0), 0x40);
    link.OnAnswer(0x00, 0);
    // 0x7B is 0x40 + 0x20 + 0x10 + 11. The acknowledged reset just above is what sets the FCB of
    // this frame to 1.
    EXPECT_EQ(link.PrimaryControl(11), 0x7B) << "first FCV frame after a reset: FCB 1";
    link.OnAnswer(0x09, 11);
    // The answer to the previous poll flips the FCB, so 0x7B becomes 0x5B. Only OnAnswer moves the
    // bit; PrimaryControl can be called repeatedly with the same result.
    EXPECT_EQ(link.PrimaryControl(11), 0x5B);
    // A lost answer: the frame goes again with the same FCB.
    EXPECT_EQ(link.PrimaryControl(11), 0x5B);
    // 0x28 is 0x20, the access demand, plus function 8. It also counts as an answer, so the next
    // frame has the FCB set again.
    link.OnAnswer(0x28, 11);  // user data with ACD
    EXPECT_TRUE(link.AccessDemand());
    EXPECT_EQ(link.NextClassRequest(), 10);
    EXPECT_EQ(link.PrimaryControl(10), 0x7A);
    // No answer to the class 1 request was reported, so function 3 still gets FCB 1: 0x73. The bit
    // runs across all functions sent with FCV, not separately for each.
    EXPECT_EQ(link.PrimaryControl(3), 0x73);

    Link balanced(Link::Settings{true, true, false});
    EXPECT_EQ(balanced.PrimaryControl(3) & 0x80, 0x80) << "DIR of direction A to B";
}

// Plays the primary station by hand, feeding in the control octets that the test above expects
// from PrimaryControl. The link only classifies each frame; building the answer and handing it to
// RememberAnswer is up to the caller.
TEST(IecFt12LinkTest, SecondaryStationAnswersAndRepeatsARepeatedFrame) {
    Link link(Link::Settings{false, false, true});
    EXPECT_EQ(link.OnPrimary(0x49), Link::Answer::StatusOfLink);
    EXPECT_EQ(link.OnPrimary(0x40), Link::Answer::Ack);
    EXPECT_EQ(link.SecondaryStart(0), iec::kSingleAck) << "short ACK";
    EXPECT_EQ(link.OnPrimary(0x7B), Link::Answer::ClassData);
    link.RememberAnswer({0x10, 0x09, 0x01, 0x0A, 0x16});
    // The same FCB again: the answer was lost; it is repeated, not redone.
    EXPECT_EQ(link.OnPrimary(0x7B), Link::Answer::Repeat);
    EXPECT_EQ(link.LastAnswer(), (Octs{0x10, 0x09, 0x01, 0x0A, 0x16}));
    // 0x5B differs from 0x7B only in the FCB, which makes it a new request instead of a repeat.
    EXPECT_EQ(link.OnPrimary(0x5B), Link::Answer::ClassData);
    EXPECT_EQ(link.OnPrimary(0x73), Link::Answer::Ack);
    EXPECT_EQ(link.OnPrimary(0x44), Link::Answer::None) << "user data without confirmation";
    // Waiting class 1 data has to be announced by the ACD bit. A single character has no control
    // field to carry it, so the acknowledgement changes to a fixed frame.
    link.SetClass1Waiting(true);
    EXPECT_EQ(link.SecondaryControl(0), 0x20) << "ACK with ACD";
    EXPECT_EQ(link.SecondaryStart(0), iec::kStartFixed) << "no short ACK while ACD is to be sent";
}

// ---- a session with lib60870's CS101 slave -----------------------------------------------------

LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The controlling station's end of an unbalanced line.
struct Master {
    IecLine line;
    Link link;
    int fd;
    // Octets received but not yet taken as a frame. One read may end in the middle of a frame or
    // run into the next one, so the remainder stays here between calls.
    Octs pending;
    // The latest frame read. The next whole frame overwrites it, so references into its message
    // hold only until then.
    IecFrame last;

    Master(const CKTDict& settings, int masterFd) : line(CProtocolAsynchIEC_101::kProtocolId, settings), fd(masterFd) {}

    bool Write(const Octs& frame) {
        return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    }
    // The next whole frame of the other station within ms.
    bool ReadFrame(int ms) {
        const LONGLONG end = NowMs() + ms;
        for (;;) {
            // The size is empty as long as the octets at hand do not determine it. A known size
            // may still exceed what has arrived, so both conditions must hold before the frame is
            // cut out.
            const auto size = iec::Ft12FrameOctets(pending, 1);
            if (size && pending.size() >= static_cast<size_t>(*size)) {
                const Octs frame(pending.begin(), pending.begin() + *size);
                pending.erase(pending.begin(), pending.begin() + *size);
                auto frames = line.Read(frame, 1);
                last = std::move(frames[0]);
                return last.status == FS_COMPLETE;
            }
            const LONGLONG left = end - NowMs();
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the remaining time is
            // worked out anew and ends the loop once it is used up.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) pending.insert(pending.end(), buffer, buffer + n);
        }
    }
    // A fixed primary frame of this function and its answer.
    bool Request(int function, int ms = 2000) {
        if (!Write(iec::FixedFrame(link.PrimaryControl(function), 1, 1))) return false;
        if (!ReadFrame(ms)) return false;
        link.OnAnswer(static_cast<BYTE>(line.link().LinkControl(last.message)), function);
        return true;
    }
    int AnswerControl() { return line.link().LinkControl(last.message); }
    // Returns -1 for a frame without an ASDU, such as an acknowledgement, so that comparing with a
    // type identification simply fails.
    int AnswerType() { return line.link().HasAsdu(last.message) ? line.link().AsduTypeId(last.message) : -1; }
    // The mask keeps the six bits of the cause and drops the test and negative flags above them:
    // 0x47 reads as 7.
    int AnswerCause() { return line.link().CauseOfTransmission(last.message) & 0x3F; }
};

TEST(Iec101PeerTest, UnbalancedSessionWithTheCs101Slave) {
    std::string why;
    const auto slave = PeerProgram("cs101_slave", &why);
    if (!slave) GTEST_SKIP() << why;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    termios raw{};
    tcgetattr(pty.master, &raw);
    // Frames are binary. Without raw mode the terminal would echo octets, hold input back until a
    // line end and translate or swallow values such as 0x0D. It is set before the fork, so the
    // peer finds the line ready.
    cfmakeraw(&raw);
    tcsetattr(pty.master, TCSANOW, &raw);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(slave->c_str(), slave->c_str(), pty.path.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers or
        // flushing the buffers inherited from the test process.
        _exit(127);
    }
    // A failing ASSERT returns from the test at once, so the peer is stopped in a destructor. As
    // stop is declared after pty, it is destroyed first and the peer is ended before the terminal
    // pair goes away.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGINT);
            int status = 0;
            // 40 rounds of 50 ms give the peer about two seconds to end on SIGINT before SIGKILL
            // follows.
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } stop{pid};
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The slave's sizes: one-octet link address, two-octet cause and common
    // address, three-octet object address.
    CKTDict settings;
    settings.SetInt("address_size", 1);
    settings.SetInt("cot_size", 2);
    settings.SetInt("common_address_size", 2);
    settings.SetInt("object_address_size", 3);
    Master m(settings, pty.master);
    ASSERT_TRUE(m.line.loaded);

    // Status of link, then reset of remote link.
    bool status = false;
    // Up to five attempts of at most two seconds each cover a slave that is slow to start.
    // Function 11 is the status of link; the control field is looked at only if an answer came.
    for (int i = 0; i < 5 && !status; ++i) status = m.Request(9) && (m.AnswerControl() & 0x0F) == 11;
    ASSERT_TRUE(status) << "no status of link";
    ASSERT_TRUE(m.Request(0));
    // The acknowledgement may be the single character, a message of one octet without a control
    // field, or a fixed frame with function 0.
    EXPECT_TRUE(m.last.message.GetValueCount() == 1 || (m.AnswerControl() & 0x0F) == 0) << "ACK";

    // Class 2 polls with alternating FCB are answered each.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.Request(m.link.NextClassRequest())) << i;
        // User data, no data, or the single character standing for it.
        const int f = m.AnswerControl() & 0x0F;
        const bool single = CProtocolAsynchIEC_FT12::IECStartOctet(m.last.message) == iec::kSingleAck;
        EXPECT_TRUE(single || f == 8 || f == 9) << f;
    }
    // The same frame again (its answer lost): the same answer comes back.
    const BYTE again = m.link.PrimaryControl(11);
    ASSERT_TRUE(m.Write(iec::FixedFrame(again, 1, 1)));
    ASSERT_TRUE(m.ReadFrame(2000));
    const int first = m.AnswerControl();
    ASSERT_TRUE(m.Write(iec::FixedFrame(again, 1, 1)));
    ASSERT_TRUE(m.ReadFrame(2000));
    EXPECT_EQ(m.AnswerControl(), first);
    // Both transmissions count as one exchange, so the answer is reported once. Leaving it out
    // would make the next frame look like another repeat to the slave.
    m.link.OnAnswer(static_cast<BYTE>(first), 11);

    // General interrogation with confirmation: ACK with access demand, then
    // class 1 polls until the termination.
    CKTExchangeIEC* gi = dynamic_cast<CKTExchangeIEC*>(m.line.Find("General Interrogation"));
    ASSERT_NE(gi, nullptr);
    gi->SetCommonAddress(1);
    gi->SetValueAt(0, 1);
    // The control field must be in place before encoding, since the checksum of the frame covers
    // it.
    gi->SetDLFunction(m.link.PrimaryControl(3));
    int index = 0;
    CQorBitArray buffer;
    ASSERT_EQ(m.line.p().EncodeExchange(buffer, *gi, index, m.line.components, {}, 0), 0);
    ASSERT_TRUE(m.Write(Octs(buffer.GetData(), buffer.GetData() + buffer.GetByteCount())));
    ASSERT_TRUE(m.ReadFrame(2000));
    // Reporting the answer flips the FCB for the coming polls and takes over the access demand, by
    // which NextClassRequest chooses class 1.
    m.link.OnAnswer(static_cast<BYTE>(m.AnswerControl()), 3);
    bool confirmed = false, terminated = false;
    // Each poll fetches one frame, and the interrogated data may come between confirmation and
    // termination, hence up to 40 polls. Type 100 is the interrogation command; cause 7 confirms
    // the activation and cause 10 ends it.
    for (int i = 0; i < 40 && !terminated; ++i) {
        ASSERT_TRUE(m.Request(m.link.NextClassRequest())) << i;
        if (m.AnswerType() == 100 && m.AnswerCause() == 7) confirmed = true;
        if (m.AnswerType() == 100 && m.AnswerCause() == 10) terminated = true;
    }
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(terminated);
}

}  // namespace

namespace {

// The controlled station's end of an unbalanced line: address 1, answers
// from the link and the application's replies queued as class 1 data.
TEST(Iec101PeerTest, UnbalancedCs101MasterAgainstTheControlledStation) {
    std::string why;
    const auto master = PeerProgram("cs101_master_unbalanced", &why);
    if (!master) GTEST_SKIP() << why;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    termios raw{};
    tcgetattr(pty.master, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty.master, TCSANOW, &raw);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(master->c_str(), master->c_str(), pty.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGINT);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } stop{pid};

    CKTDict settings;
    settings.SetInt("address_size", 1);
    settings.SetInt("cot_size", 2);
    settings.SetInt("common_address_size", 2);
    settings.SetInt("object_address_size", 3);
    Master station(settings, pty.master);  // the same reader, for the other role
    ASSERT_TRUE(station.line.loaded);
    auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(station.line.p());
    // Replies in the order they are to be sent; the front one goes out with the next class 1
    // request.
    std::vector<std::unique_ptr<CKTExchangeIEC>> class1;
    int polls = 0, repeats = 0, interrogations = 0, statusRequests = 0, resets = 0;
    // The frame is remembered before it is written, so that a repeated request can be answered
    // from LastAnswer. The ASSERT leaves only this lambda, not the test.
    auto send = [&](Octs frame) {
        station.link.RememberAnswer(frame);
        ASSERT_TRUE(station.Write(frame));
    };
    const LONGLONG end = NowMs() + 8000;
    // Ends early once an interrogation has arrived, its replies are fetched and at least seven
    // polls were answered; otherwise after eight seconds, leaving the checks at the end to tell
    // what is missing.
    while (NowMs() < end && !(interrogations > 0 && class1.empty() && polls > 6)) {
        if (!station.ReadFrame(200)) continue;
        const CKTMessage& m = station.last.message;
        if (station.line.link().DecodedLinkAddress(m) != 1) continue;  // another station, or everyone
        const BYTE control = static_cast<BYTE>(station.line.link().LinkControl(m));
        // Only frames with the PRM bit come from a primary station and call for an answer.
        if (!(control & iec::kCtlPrm)) continue;
        if ((control & 0x0F) == 9) ++statusRequests;
        if ((control & 0x0F) == 0) ++resets;
        // The replies are queued before the link answers this same frame. That way its
        // acknowledgement already carries the access demand and the master knows to ask for class
        // 1 data.
        if (p.HasAsdu(m)) {
            // The application answers an activation with its confirmation
            // and, for an interrogation, its termination.
            const auto* e = dynamic_cast<const CKTExchangeIEC*>(station.last.exchange);
            const int type = p.AsduTypeId(m);
            if (type == 100) ++interrogations;
            for (int cause : {7, 10}) {
                // An interrogation queues two replies, cause 7 and then 10; a command of another
                // type gets the confirmation only.
                if (cause == 10 && type != 100) break;
                auto reply = e ? std::make_unique<CKTExchangeIEC>(*e) : std::make_unique<CKTExchangeIEC>();
                reply->SetDLFrame(iec::kStartVariable);
                reply->SetAPType(type);
                reply->SetAPVSQ(static_cast<BYTE>(p.AsduVsq(m)));
                reply->SetCommonAddress(p.CommonAddress(m));
                // The object addresses and values come from the protocol object, not from the
                // message, so they are copied now, before another frame is read.
                reply->ObjectAddresses().assign(p.ObjectAddresses().begin(), p.ObjectAddresses().end());
                reply->ObjectValues() = p.ObjectValues();
                reply->SetCause(cause);
                class1.push_back(std::move(reply));
            }
            station.link.SetClass1Waiting(!class1.empty());
        }
        switch (station.link.OnPrimary(control)) {
        case Link::Answer::None: break;
        // The stored answer goes out unchanged and the queue is not touched, so a repeated poll
        // does not use up a second reply.
        case Link::Answer::Repeat:
            ++repeats;
            ASSERT_TRUE(station.Write(station.link.LastAnswer()));
            break;
        case Link::Answer::Ack:
            send(station.link.SecondaryStart(0) == iec::kSingleAck
                     ? Octs{iec::kSingleAck}
                     : iec::FixedFrame(station.link.SecondaryControl(0), 1, 1));
            break;
        case Link::Answer::StatusOfLink: send(iec::FixedFrame(station.link.SecondaryControl(11), 1, 1)); break;
        case Link::Answer::ClassData:
            ++polls;
            if ((control & 0x0F) == 10 && !class1.empty()) {
                std::unique_ptr<CKTExchangeIEC> reply = std::move(class1.front());
                class1.erase(class1.begin());
                // The flag is updated after the removal and before the control field is built, so
                // the ACD bit speaks of what is left. With two replies queued, the first goes out
                // with 0x28 and the second with 0x08.
                station.link.SetClass1Waiting(!class1.empty());
                reply->SetDLFunction(station.link.SecondaryControl(8));
                int index = 0;
                CQorBitArray buffer;
                ASSERT_EQ(p.EncodeExchange(buffer, *reply, index, station.line.components, {1}, 1), 0);
                send(Octs(buffer.GetData(), buffer.GetData() + buffer.GetByteCount()));
            } else {
                // Function 9 means no data of the requested class. It also answers a class 2 poll
                // while replies are waiting; the ACD bit, giving 0x29, then moves the master to
                // class 1.
                send(iec::FixedFrame(station.link.SecondaryControl(9), 1, 1));
            }
            break;
        }
    }
    EXPECT_GE(statusRequests + resets, 1);
    EXPECT_TRUE(station.link.IsReset());
    EXPECT_GE(interrogations, 1) << "the master's interrogation reached the station";
    EXPECT_TRUE(class1.empty()) << "the master fetched the answers as class 1 data";
    EXPECT_GT(polls, 6);
    EXPECT_EQ(repeats, 0) << "every answer arrived";
}

}  // namespace

namespace {

// A balanced line: lib60870's balanced CS101 master (address 2) and the
// station (address 3), each primary on its own link: both links are
// started, and the master's interrogation is answered by the station's own
// user data with confirmation.
TEST(Iec101PeerTest, BalancedSessionWithTheCs101Master) {
    std::string why;
    const auto master = PeerProgram("cs101_master_balanced", &why);
    if (!master) GTEST_SKIP() << why;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    termios raw{};
    tcgetattr(pty.master, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty.master, TCSANOW, &raw);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(master->c_str(), master->c_str(), pty.path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGINT);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    } stop{pid};

    constexpr unsigned kOwn = 3, kOther = 2;
    CKTDict settings;
    settings.SetInt("address_size", 1);
    settings.SetInt("cot_size", 2);
    settings.SetInt("common_address_size", 2);
    settings.SetInt("object_address_size", 3);
    settings.SetInt("balanced", 1);
    Master station(settings, pty.master);
    ASSERT_TRUE(station.line.loaded);
    // Each direction has its own frame count bit and its own last answer, so two link objects are
    // needed. Both have the second setting false, which leaves the DIR bit clear, because the
    // direction belongs to the sending station and not to the role.
    station.link.Configure(Link::Settings{true, false, false, 0});  // answers on the master's link
    Link own(Link::Settings{true, false, false, 0});                // primary on the station's link
    auto& p = dynamic_cast<CProtocolAsynchIEC_101&>(station.line.p());

    // A reply stays at the front until the master has acknowledged it, so it can be sent again
    // after a loss.
    std::vector<std::unique_ptr<CKTExchangeIEC>> replies;
    // It is -1 when nothing is outstanding. At most one own frame is under way at a time.
    int ownFunction = -1;  // the function of the own frame awaiting its answer
    bool ownLinkUp = false, statusAnswered = false;
    int interrogations = 0, confirmed = 0;
    // With a reply the frame carries its ASDU; with a null pointer it is a fixed frame of the
    // function alone. The reply is only borrowed and stays owned by the caller.
    auto sendOwn = [&](int function, CKTExchangeIEC* reply) {
        if (reply) {
            reply->SetDLFunction(own.PrimaryControl(function));
            int index = 0;
            CQorBitArray buffer;
            ASSERT_EQ(p.EncodeExchange(buffer, *reply, index, station.line.components, {kOther}, 1), 0);
            ASSERT_TRUE(station.Write(Octs(buffer.GetData(), buffer.GetData() + buffer.GetByteCount())));
        } else {
            ASSERT_TRUE(station.Write(iec::FixedFrame(own.PrimaryControl(function), kOther, 1)));
        }
        ownFunction = function;
    };
    sendOwn(9, nullptr);
    const LONGLONG end = NowMs() + 10000;
    LONGLONG lastOwn = NowMs();
    while (NowMs() < end && !(interrogations > 0 && replies.empty() && confirmed >= 2)) {
        if (!station.ReadFrame(100)) {
            // An own frame without answer goes again.
            if (ownFunction >= 0 && NowMs() - lastOwn > 1000) {
                // Functions 9 and 0 are simply sent again. User data cannot be, since a null reply
                // would give a frame without its ASDU; the link is started over with 9 and 0
                // instead, after which the reply still at the front of the queue is sent.
                sendOwn(ownFunction == 3 ? 9 : ownFunction, nullptr);
                lastOwn = NowMs();
            }
            continue;
        }
        const CKTMessage& m = station.last.message;
        const BYTE control = static_cast<BYTE>(station.line.link().LinkControl(m));
        // The PRM bit separates the two conversations on the line: set, the master acts as primary
        // and expects an answer; clear, it is answering a frame of this station.
        if (control & iec::kCtlPrm) {
            if (p.HasAsdu(m)) {
                const int type = p.AsduTypeId(m);
                if (type == 100) ++interrogations;
                for (int cause : {7, 10}) {
                    if (cause == 10 && type != 100) break;
                    auto reply = std::make_unique<CKTExchangeIEC>(0x68, 0, kOther, 0);
                    reply->SetAPType(type);
                    reply->SetAPVSQ(static_cast<BYTE>(p.AsduVsq(m)));
                    reply->SetCommonAddress(p.CommonAddress(m));
                    reply->ObjectAddresses().assign(p.ObjectAddresses().begin(), p.ObjectAddresses().end());
                    reply->ObjectValues() = p.ObjectValues();
                    reply->SetCause(cause);
                    replies.push_back(std::move(reply));
                }
            }
            switch (station.link.OnPrimary(control)) {
            case Link::Answer::Ack:
            case Link::Answer::ClassData:
                // Answers carry the station's own address 3, while the frames it starts itself are
                // addressed to the master, 2.
                station.link.RememberAnswer(iec::FixedFrame(station.link.SecondaryControl(0), kOwn, 1));
                ASSERT_TRUE(station.Write(station.link.LastAnswer()));
                break;
            case Link::Answer::StatusOfLink:
                statusAnswered = true;
                station.link.RememberAnswer(iec::FixedFrame(station.link.SecondaryControl(11), kOwn, 1));
                ASSERT_TRUE(station.Write(station.link.LastAnswer()));
                break;
            case Link::Answer::Repeat: ASSERT_TRUE(station.Write(station.link.LastAnswer())); break;
            case Link::Answer::None: break;
            }
        } else if (ownFunction >= 0) {
            // The answer to the own frame: the next step of the own link.
            own.OnAnswer(control, ownFunction);
            const int answered = ownFunction;
            // Cleared before the next step, because sendOwn sets it again for the frame it sends;
            // clearing it afterwards would lose track of that frame.
            ownFunction = -1;
            if (answered == 9) {
                sendOwn(0, nullptr);
            } else if (answered == 0) {
                ownLinkUp = true;
            } else if (answered == 3) {
                ++confirmed;
                // With a single frame outstanding, the acknowledged reply is always the front one.
                replies.erase(replies.begin());
            }
            lastOwn = NowMs();
        }
        // User data waits until the own link is reset and the previous frame is answered. After
        // the reset the confirmation goes out with control 0x73, and once that is acknowledged the
        // termination follows with 0x53.
        if (ownLinkUp && ownFunction < 0 && !replies.empty()) {
            sendOwn(3, replies.front().get());
            lastOwn = NowMs();
        }
    }
    EXPECT_TRUE(statusAnswered);
    EXPECT_TRUE(station.link.IsReset()) << "the master reset the station's answering side";
    EXPECT_TRUE(ownLinkUp) << "the master answered the station's status request and reset";
    EXPECT_GE(interrogations, 1);
    // One interrogation yields two replies, each acknowledged separately, hence at least 2.
    EXPECT_GE(confirmed, 2) << "confirmation and termination acknowledged by the master";
}

}  // namespace

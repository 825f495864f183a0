// Captured packets carry wall-clock times; on the high-resolution clock they
// must show the same local time as the wall clock said.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/date_time.h"
#include "platform/nic_capture.h"
#include "support/capture_sink.h"
#include "support/packet_frames.h"

namespace {

CQorDateTime FromUnixNanoseconds(LONGLONG ns) {
    constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
    return CQorDateTime(U64ToFileTime(kUnixEpochAsFileTime + static_cast<ULONGLONG>(ns / 100)));
}

}  // namespace

TEST(CaptureTime, PacketTimesShowOnTheHiResClockAsTheWallClockSaid) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // An hour and a half ago, and a second and a half later than that.
    const LONGLONG first = (static_cast<LONGLONG>(now.tv_sec) - 5400) * 1000000000LL + 123456000LL;
    const std::vector<LONGLONG> stamps = {first, first + 1500000000LL};

    const std::string path =
        (std::filesystem::temp_directory_path() / ("kx_capture_time_" + std::to_string(getpid()) + ".pcap")).string();
    {
        kxtest::PcapFileWriter writer(path);
        kxtest::PacketFields s;
        s.payload = kxtest::Bytes("stamp");
        for (LONGLONG t : stamps)
            writer.Write(kxtest::BuildFrame(s), static_cast<long>(t / 1000000000LL),
                         static_cast<long>(t % 1000000000LL / 1000));
    }
    const auto got = kxtest::CaptureFile(path, kNicCaptureTcp, MakeNicEndpoint(), MakeNicEndpoint());
    std::filesystem::remove(path);
    ASSERT_EQ(got.size(), stamps.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const CQorDateTime shown = g_hiResClock.TimeFromCounter(got[i].counter);
        const CQorDateTime wall = FromUnixNanoseconds(stamps[i]);
        ASSERT_EQ(wall.GetStatus(), COleDateTime::valid);
        // Within a few milliseconds: the clock's calibration and its whole
        // milliseconds.
        EXPECT_NEAR(static_cast<double>(shown.GetTime100us() - wall.GetTime100us()), 0.0, 50.0)
            << shown.FormatDateTimeMs().str() << " against " << wall.FormatDateTimeMs().str();
    }
    EXPECT_EQ(g_hiResClock.TimeFromCounter(got[1].counter).GetTime100us() -
                  g_hiResClock.TimeFromCounter(got[0].counter).GetTime100us(),
              15000);
}

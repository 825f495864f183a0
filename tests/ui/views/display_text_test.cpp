// The line view's text of every message of the display-text benchmark's
// captures (DNP 3.0, IEC 870-5-104, Modbus/TCP read through the capture port)
// held byte for byte: arrow, time, caption, every field with its layout, and
// every raw character, in the default view settings and in the other time
// formats with the response gap and other raw formats. A change to how the
// text is built must not change what is shown; the hashes were taken from
// the text as it was before the text path was made faster.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/ui/views/message_layout.h"
#include "tests/support/display_text_captures.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using kxtest::display::CaptureFamily;
using kxtest::display::FamilyLine;

constexpr int kFrames = 3000;

struct TextCase {
    const char* family;
    int rawFormat;  // the protocol's "raw_format"
    int timeFormat;
    int showResponseGap;
    const char* sha256;
    // Decoding lanes of the capture port (0: the monitor thread decodes).
    int lanes = 0;
};

void Append(std::string& out, const CString& s) {
    out.append(s.c_str(), static_cast<size_t>(s.GetLength()));
    out += '\x1f';
}

// Everything a view shows of one message, each part in a line of its own.
void Dump(std::string& out, const MessageTexts& t) {
    out += "M " + std::to_string(t.channel) + ' ';
    Append(out, t.arrow);
    Append(out, t.arrowRoom);
    Append(out, t.time);
    Append(out, t.caption);
    out += '\n';
    for (const MessageField& f : t.fields) {
        out += "F " + std::to_string(static_cast<int>(f.layout)) + ' ' + std::to_string(f.value) + ' ' +
               std::to_string(f.lastCharacter) + ' ';
        Append(out, f.text);
        out += '\n';
    }
    for (const MessageTexts::Character& c : t.characters) {
        out += "C " + std::to_string(c.value) + ' ' + std::to_string(c.link) + ' ';
        Append(out, c.text);
        out += '\n';
    }
}

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kx_text_" + std::to_string(getpid()) + "_" + name)).string();
}

class DisplayText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisplayText, EveryMessageOfTheCaptureShowsTheSameText) {
    const TextCase& c = GetParam();
    ScopedTimeZone utc("UTC");
    struct Lanes {
        explicit Lanes(int n) { CKTMonitorPortNIC::SetDecodeLanes(n); }
        ~Lanes() { CKTMonitorPortNIC::SetDecodeLanes(-1); }
    } lanes(c.lanes);
    const CaptureFamily* family = nullptr;
    for (const CaptureFamily& f : kxtest::display::Families())
        if (std::string(f.name) == c.family) family = &f;
    ASSERT_NE(family, nullptr);
    FamilyLine line(*family);
    ASSERT_TRUE(line.loaded) << "the installed data of " << c.family << " cannot be read";
    line.Reconfigure(c.rawFormat);

    const std::string pcap = TempPath(std::string(c.family) + ".pcap");
    const int frames = family->write(pcap, kFrames);
    LineViewSettings settings = LineViewSettings::From(CKTDict(), &line.pointInfo());
    settings.timeFormat = c.timeFormat;
    settings.showResponseGap = c.showResponseGap;
    std::string dump;
    long messages = 0;
    const std::string error = kxtest::display::ReadCapture(
        line, *family, pcap, frames,
        [&](std::unique_ptr<CKTMessage> message) {
            MessageTexts texts;
            ComposeMessage(*message, &line.p(), &line.components(), settings, MessageCaptions{}, true, texts);
            Dump(dump, texts);
            ++messages;
        },
        60000);
    std::filesystem::remove(pcap);
    ASSERT_EQ(error, "");
    EXPECT_GE(messages, frames);

    const std::string sha =
        QCryptographicHash::hash(QByteArray::fromStdString(dump), QCryptographicHash::Sha256).toHex().toStdString();
    EXPECT_EQ(sha, c.sha256) << messages << " messages, " << dump.size() << " octets of text";
    if (sha != c.sha256) {
        const std::string kept = TempPath(std::string(c.family) + "_" + std::to_string(c.rawFormat) + ".txt");
        std::ofstream(kept) << dump;
        std::printf("the text is in %s\n", kept.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, DisplayText,
                         ::testing::Values(TextCase{"dnp3", 3, 1, 0,
                                                    "cbccd0bdbbcc4f2f7ae9311e891baccdbceb8e08134edf4aa82530ea2d8ab720"},
                                           TextCase{"dnp3", 1, 4, 1,
                                                    "2acd98934c585de086008dfba1bd3cd25652af28ddb94034d29b3143a8fc3fa4"},
                                           TextCase{"iec104", 3, 1, 0,
                                                    "ad98cecf3721b7b624c434a2c800fd9196f132defa93f3fc9f081853d0905f15"},
                                           TextCase{"iec104", 11, 2, 1,
                                                    "5e3a0ba2771b3e2ea0f70d6db8b7814753b566274adcd2966628691a96ed7162"},
                                           TextCase{"modbus", 3, 1, 0,
                                                    "73605c17de178c8637bfe441f1cc3dbd518b2c77030af170b6830732bc24fa76"},
                                           TextCase{"modbus", 2, 3, 1,
                                                    "860b0a6a23eff5555bdad705a07ad160f5e2559e8d004e428a364afbd95d0aa6"},
                                           TextCase{"modbus", 4, 1, 0,
                                                    "6c076af0790f8e292c6d5052c3a53ab99941490603ea5257ab14bc86ac34e769"},
                                           TextCase{"modbus", 3, 1, 0,
                                                    "73605c17de178c8637bfe441f1cc3dbd518b2c77030af170b6830732bc24fa76",
                                                    3}),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.family) + "_raw" + std::to_string(info.param.rawFormat) +
                                    "_time" + std::to_string(info.param.timeFormat) +
                                    (info.param.lanes ? "_lanes" + std::to_string(info.param.lanes) : std::string());
                         });

}  // namespace

/*
 * Checks the reading of document text files in two stages: ParseMonText splits the text into
 * records or names the line and reason of the damage, and ApplyReadConversions then brings older
 * content to the present units. A shared sample file is varied in its line ends and version
 * number. Parsing must come first, since the conversion works on the parsed content and decides by
 * the version found there.
 */
#include <gtest/gtest.h>

#include "app/doc/mon_file.h"
#include "core/keys.h"
#include "core/point_key.h"

namespace {

using namespace std::string_literals;

constexpr const char* kSmallFile =
    "FileVersion = 2\r\n"
    "entry\r\n"
    "  protocol = 0\r\n"
    "  resp_time = 36\r\n"
    "  spcl_def = [2]  -32767 5\r\n"
    "END\r\n"
    "point_info\r\n"
    "  per_ai = 12\r\n"
    "END\r\n"
    "exch_struct\r\n"
    "  name = \"Poll\"\r\n"
    "  period = 40\r\n"
    "  values = [3]  1 -32767 -2147483648\r\n"
    "END\r\n"
    "msg\r\n"
    "  type = 1\r\n"
    "END\r\n"
    "msg\r\n"
    "  type = 2\r\n"
    "END\r\n"
    "exch_struct\r\n"
    "  name = \"Idle\"\r\n"
    "END\r\n";

std::string WithLineEnds(std::string text, const std::string& end) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A match covers two characters, so the index is moved once more here; otherwise the
        // newline would be copied as well.
        if (text.compare(i, 2, "\r\n") == 0) {
            out += end;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(MonFile, ReadsRecordsWithAnyLineEnd) {
    for (const char* end : {"\r\n", "\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        MonFileContent c;
        MonReadError e;
        ASSERT_TRUE(ParseMonText(WithLineEnds(kSmallFile, end), c, e)) << e.line << ": " << e.reason.str();
        EXPECT_EQ(c.version, 2);
        ASSERT_TRUE(c.hasEntry);
        EXPECT_EQ(c.entry.GetInt("resp_time"), 36);
        ASSERT_TRUE(c.hasPointInfo);
        EXPECT_EQ(c.pointInfo.GetInt("per_ai"), 12);
        ASSERT_EQ(c.exchanges.size(), 2u);
        EXPECT_EQ(c.exchanges[0].record.GetString("name").str(), "Poll");
        ASSERT_EQ(c.exchanges[0].elements.size(), 2u);
        EXPECT_EQ(c.exchanges[0].elements[1].GetInt("type"), 2);
        // The same number is expected for all three line ends, so CR LF has to count as one line
        // break and not two.
        EXPECT_EQ(c.exchanges[1].line, 21);
        EXPECT_TRUE(c.exchanges[1].elements.empty());
    }
}

struct DamagedCase {
    const char* what;
    std::string text;
    int line;
    const char* reason;  // a piece of the reason
};

TEST(MonFile, DamagedFilesNameTheLine) {
    const std::string head = "FileVersion = 2\r\nentry\r\n  protocol = 0\r\nEND\r\n";  // lines 1-4
    const DamagedCase cases[] = {
        {"cut inside a record", head + "point_info\r\n  per_ai = 12\r\n", 6, "ends inside the record \"point_info\""},
        {"cut after a record name", head + "exch_struct", 5, "ends inside the record \"exch_struct\" begun at line 5"},
        {"next record without END", head + "exch_struct\r\n  name = \"A\"\r\nmsg\r\n  type = 1\r\nEND\r\n", 7,
         "\"exch_struct\" begun at line 5 has no END"},
        {"entry line without equals", head + "point_info\r\n  per_ai 12\r\nEND\r\n", 6, "is no \"key = value\" entry"},
        {"malformed list", head + "point_info\r\n  shift = [3 1 2\r\nEND\r\n", 6, "value of \"shift\" is malformed"},
        {"element before any exchange", head + "msg\r\n  type = 1\r\nEND\r\n", 5, "does not follow an exch_struct"},
        {"element after another record", head + "exch_struct\r\nEND\r\nother\r\nEND\r\nmsg\r\nEND\r\n", 9,
         "does not follow"},
        {"indented line outside records", head + "  stray = 1\r\n", 5, "outside any record"},
        {"END outside records", head + "END\r\n", 5, "END stands outside"},
        {"version that is no number", "FileVersion = two\r\n" + head.substr(17), 1, "no version number"},
        {"binary data", head + "exch_struct\r\n  name = \"A\0B\"\r\nEND\r\n"s, 6, "binary data"},
        {"empty file", "", 1, "holds no document"},
        {"comments only", "$ nothing here\r\n\r\n", 1, "holds no document"},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        MonFileContent content;
        MonReadError error;
        ASSERT_FALSE(ParseMonText(c.text, content, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_NE(error.reason.str().find(c.reason), std::string::npos) << error.reason.str();
    }
}

// A missing FileVersion reads as version 0. A dollar sign starts a comment, also behind a value,
// and the unknown record is skipped up to its END without an error.
TEST(MonFile, OldFilesPassOverWhatTheyDoNotKnow) {
    // No FileVersion, a comment, an unknown record and a commented-out entry.
    const std::string text =
        "$ written long ago\r\nentry\r\n  resp_time= 36 $ ticks\r\n   $ baud = 9600\r\nEND\r\n"
        "window\r\n  x = 1\r\nEND\r\npoint_info\r\nEND\r\n";
    MonFileContent c;
    MonReadError e;
    ASSERT_TRUE(ParseMonText(text, c, e)) << e.reason.str();
    EXPECT_EQ(c.version, 0);
    EXPECT_EQ(c.entry.GetInt("resp_time"), 36);
    EXPECT_FALSE(c.entry.Has("baud"));
    EXPECT_TRUE(c.exchanges.empty());
}

// A tick counts as 55 ms; 50 is added and the result is cut to a whole hundred, towards zero. For
// 39045157 the product is 2147483635 and the sum 2147483685, which no longer fits 32 bits although
// the result 2147483600 does, so the calculation needs a wider type.
TEST(MonFile, TickTimesBecomeWholeTenthsOfSeconds) {
    const struct {
        LONG ticks, ms;
    } cases[] = {
        {36, 2000},  // 1980 + 50 = 2030 -> 2000
        {0, 0},
        {1, 100},     // 55 + 50 = 105 -> 100
        {9, 500},     // 495 + 50 = 545 -> 500
        {-1, 0},      // -5 / 100 truncates to 0
        {-10, -500},  // -500 / 100 = -5
        {39045157, 2147483600},
        {0x7FFFFFFF, 0x7FFFFFFF},  // beyond the range: held at its end
        {INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertTickTime(c.ticks), c.ms) << c.ticks;
}

TEST(MonFile, ConversionsByVersion) {
    for (int version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        MonFileContent c;
        MonReadError e;
        std::string text = kSmallFile;
        // The first "2" directly before a line end is the one of FileVersion; only that digit is
        // replaced.
        text.replace(text.find("2\r\n"), 1, std::to_string(version));
        ASSERT_TRUE(ParseMonText(text, c, e));
        ApplyReadConversions(c);
        const bool old = version < 2;
        EXPECT_EQ(c.entry.GetInt("resp_time"), old ? 2000 : 36);
        // Absent times of an old file are written as 0; a new file gains nothing.
        EXPECT_EQ(c.entry.Has("inter_delay"), old);
        // An absent entry also reads as 0, so the check with Has above is what tells written from
        // missing.
        EXPECT_EQ(c.entry.GetInt("inter_delay"), 0);
        // 40 ticks are 2200 ms; with 50 added, 2250 is cut to 2200.
        EXPECT_EQ(c.exchanges[0].record.GetInt("period"), old ? 2200 : 40);
        EXPECT_EQ(c.exchanges[1].record.Has("period"), old);
        // -32767 is "not set" in every version.
        EXPECT_EQ(c.entry.GetLongVector("spcl_def"), (LongVector{NOT_SET, 5}));
        // Both -32767 and the smallest 32-bit number end up as NOT_SET, whatever the version.
        EXPECT_EQ(c.exchanges[0].record.GetLongVector("values"), (LongVector{1, NOT_SET, NOT_SET}));
        EXPECT_FALSE(c.exchanges[1].record.Has("values"));
    }
}

}  // namespace

/*
 * Checks CProtocol from the outside: the configuration read from dictionaries, the packing of
 * words and characters into bit buffers, and the helpers that turn numbers, parameters and point
 * keys into other forms. Most tests build their own protocol object, set its public fields or run
 * Configure through Inputs, and then compare fields, return values and output arguments. Configure
 * carries state over, because a key that is absent leaves the field as it was, so several tests
 * configure one object repeatedly to see what survives. Buffer tests hand the same position
 * variable from call to call, since writers and readers advance it themselves.
 */
#include "engine/protocol/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/component.h"
#include "core/dict.h"
#include "core/exchange.h"
#include "core/message.h"
#include "engine/protocol/protocol_keys.h"
#include "platform/string_table.h"

namespace {

// The three dictionaries Configure reads, plus the special defaults.
struct Inputs {
    // The letters are the ones Dict takes. A case in the table below names its dictionary by
    // letter, so one loop can fill any of the three.
    CKTDict defaults;  // P
    // Passed to Configure but left empty by the tests here, and not reachable through Dict.
    CKTDict options;
    CKTDict pointInfo;  // I
    CKTDict settings;   // S
    ValueList specialDefaults;

    CKTDict& Dict(char which) { return which == 'P' ? defaults : which == 'I' ? pointInfo : settings; }
    void ConfigureInto(CProtocol& p) { p.Configure(defaults, options, pointInfo, settings, specialDefaults); }
};

// A protocol class with a check-code object, as the families build them.
class CrcProtocol : public CProtocol {
public:
    // The object has to exist before Configure runs, because Configure only passes the defaults on
    // to a check-code object that is already there.
    CrcProtocol() { m_security = std::make_unique<CSecurityCRC16>(); }
};

// The nine ASCII digits are the customary check input for CRC algorithms, which makes the expected
// values below comparable with published CRC-16 tables. One word holds one character.
WordList Digits() {
    WordList w;
    for (char c : std::string("123456789")) w.push_back(c);
    return w;
}

// Builds one message parameter description. The mask decides how many bits the parameter occupies,
// and an attr of 1 marks it as part of the point's identity, as the FillPointId test relies on.
CKTComponent Component(const char* name, DWORD mask, int attr) {
    CKTComponent c;
    c.m_name = name;
    c.m_mask = mask;
    c.m_attr = attr;
    return c;
}

// Every key Configure reads: its dictionary, the field it fills and the
// field's default. Each key is tried alone, with decoy values of the same key
// in the two dictionaries it must not be read from.
TEST(ProtocolConfigureTest, EveryKeyFromItsDictionaryIntoItsField) {
    using Field = std::function<LONG(const CProtocol&)>;
    // One row per key. The field is a reader function rather than a member pointer, so that array
    // elements, list entries and casts such as LONG(m_funcMask) fit the same table.
    struct Case {
        char dict;
        std::string_view key;
        Field field;
        LONG byDefault;
        LONG value;
    };
    // Captures the index by value, because the returned reader is kept in the table and runs long
    // after this call has ended.
    auto clock = [](int i) { return Field([i](const CProtocol& p) { return p.m_rtuClock[static_cast<size_t>(i)]; }); };
    const std::vector<Case> cases = {
        {'I', keys::per_di, [](const CProtocol& p) { return p.m_perDi; }, 8, 16},
        {'I', keys::per_mcd, [](const CProtocol& p) { return p.m_perMcd; }, 16, 8},
        {'I', keys::per_ai, [](const CProtocol& p) { return p.m_perAi; }, 12, 16},
        {'I', keys::per_pi, [](const CProtocol& p) { return p.m_perPi; }, 16, 24},
        {'I', keys::analog_low, [](const CProtocol& p) { return p.m_analogLow; }, -2048, -100},
        {'I', keys::analog_high, [](const CProtocol& p) { return p.m_analogHigh; }, 2047, 4095},
        {'I', keys::pa_wrap, [](const CProtocol& p) { return p.m_pulseWrap; }, 65536, 1000},
        {'I', keys::dsp_di, [](const CProtocol& p) { return p.m_dspDi; }, 11, 3},
        {'I', keys::dsp_mcd, [](const CProtocol& p) { return p.m_dspMcd; }, 11, 8},
        {'I', keys::dsp_ai, [](const CProtocol& p) { return p.m_dspAi; }, 1, 15},
        {'I', keys::dsp_pi, [](const CProtocol& p) { return p.m_dspPi; }, 14, 3},
        {'I', keys::dsp_pointid, [](const CProtocol& p) { return p.m_dspPointId; }, 14, 3},
        {'S', keys::protocol, [](const CProtocol& p) { return p.m_protocol; }, 0, 59},
        {'S', keys::analog_deadband, [](const CProtocol& p) { return p.m_analogDeadband; }, 0, 7},
        {'S', keys::raw_format, [](const CProtocol& p) { return p.m_rawFormat; }, 3, 11},
        {'S', keys::force_error, [](const CProtocol& p) { return p.m_forceError; }, 0, -2},
        {'S', keys::ai_choices, [](const CProtocol& p) { return p.m_aiChoices; }, 0, 1},
        {'S', keys::analogTypeLimit, [](const CProtocol& p) { return p.m_analogTypeLimit; }, 1, 2},
        {'S', keys::resp_time, [](const CProtocol& p) { return p.m_responseTimeouts.at(0); }, 2000, 750},
        {'S', keys::rtu_year, clock(ProtocolData::RC_YEAR), -1, 2001},
        {'S', keys::rtu_month, clock(ProtocolData::RC_MONTH), -1, 12},
        {'S', keys::rtu_day, clock(ProtocolData::RC_DAY), -1, 31},
        {'S', keys::rtu_hour, clock(ProtocolData::RC_HOUR), -1, 23},
        {'S', keys::rtu_minute, clock(ProtocolData::RC_MINUTE), -1, 59},
        {'S', keys::rtu_second, clock(ProtocolData::RC_SECOND), -1, 58},
        {'S', keys::rtu_msec, clock(ProtocolData::RC_MSEC), -1, 999},
        {'P', keys::per_entity, [](const CProtocol& p) { return p.m_wordSize; }, 8, 16},
        {'P', keys::max_know_len, [](const CProtocol& p) { return p.m_knownHeaderLength; }, 0, 3},
        {'P', keys::len_loc, [](const CProtocol& p) { return p.m_lenLoc; }, 0, -1},
        {'P', keys::len_words, [](const CProtocol& p) { return p.m_lenWords; }, 0, 2},
        {'P', keys::len_bias, [](const CProtocol& p) { return p.m_lenBias; }, 0, -5},
        {'P', keys::len_factor, [](const CProtocol& p) { return p.m_lenFactor; }, 1, 2},
        {'P', keys::func_index, [](const CProtocol& p) { return p.m_funcIndex; }, 0, 0x42},
        {'P', keys::func_mask, [](const CProtocol& p) { return LONG(p.m_funcMask); }, -1, 0x7F},
        {'P', keys::value_spcl, [](const CProtocol& p) { return p.m_valueSpcl; }, 4, 6},
        {'P', keys::control_spcl, [](const CProtocol& p) { return p.m_controlSpcl; }, 0, 7},
        {'P', keys::point_spcl, [](const CProtocol& p) { return p.m_pointSpcl; }, 3, 2},
        {'P', keys::start_spcl, [](const CProtocol& p) { return p.m_startSpcl; }, 5, 1},
        {'P', keys::flags, [](const CProtocol& p) { return LONG(p.m_flags); }, 0, 0x10002},
        {'P', keys::flags2, [](const CProtocol& p) { return LONG(p.m_flags2); }, 0, 0x80},
        {'P', keys::prot_unique, [](const CProtocol& p) { return p.m_protUnique; }, 0, 9},
        {'P', keys::MCD_bitoff, [](const CProtocol& p) { return p.m_mcdBitOffset; }, 0, -8},
        {'P', keys::pt_header_mask, [](const CProtocol& p) { return p.m_ptHeaderMask; }, 317, 0x3F},
        {'P', keys::data_bits, [](const CProtocol& p) { return p.m_dataBits; }, 8, 7},
        {'P', keys::stop, [](const CProtocol& p) { return p.m_stopBits; }, 0, 2},
        {'P', keys::num_of_1st_ctl_point, [](const CProtocol& p) { return p.m_firstCtlPoint; }, 0, 1},
        {'P', keys::num_of_1st_di_pt, [](const CProtocol& p) { return p.m_firstDiPoint; }, 0, 100},
        {'P', keys::num_of_1st_ai_pt, [](const CProtocol& p) { return p.m_firstAiPoint; }, 0, 200},
        {'P', keys::num_of_1st_pi_pt, [](const CProtocol& p) { return p.m_firstPiPoint; }, 0, 300},
        {'P', keys::num_of_1st_mcd_pt, [](const CProtocol& p) { return p.m_firstMcdPoint; }, 0, 400},
        {'P', keys::ai_type, [](const CProtocol& p) { return p.m_aiType; }, 0, 4},
        {'P', keys::pi_type, [](const CProtocol& p) { return p.m_piType; }, 7, 5},
    };
    // Never configured, so it shows the defaults set by construction alone. The last loop of the
    // test compares them again after a Configure with empty dictionaries.
    CProtocol fresh;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        // Checked before anything is set, and every row's value differs from its default, so the
        // later match cannot come from a key that was ignored.
        EXPECT_EQ(c.field(fresh), c.byDefault);

        CProtocol p;
        Inputs in;
        in.Dict(c.dict).SetInt(CString(c.key), c.value);
        for (char other : {'P', 'I', 'S'})
            if (other != c.dict) in.Dict(other).SetInt(CString(c.key), c.value + 1);
        in.ConfigureInto(p);
        EXPECT_EQ(c.field(p), c.value);

        // Configured again without the key: the value stays.
        Inputs empty;
        // The same p is used with empty dictionaries. A Configure that wrote defaults for absent
        // keys would put per_di back to 8 here instead of keeping 16.
        empty.ConfigureInto(p);
        EXPECT_EQ(c.field(p), c.value);
    }
    // Nothing at all in the dictionaries leaves every default in place.
    CProtocol p;
    // Starts from a new object, since the one in the loop already carries a configured value.
    Inputs empty;
    empty.ConfigureInto(p);
    for (const Case& c : cases) EXPECT_EQ(c.field(p), c.byDefault) << c.key;
}

// The "parity" setting (0 none, 1 odd, 2 ignore, 3 even) becomes the parity
// mode; "ignore" sends a mark bit and compares nothing.
TEST(ProtocolConfigureTest, ParitySettingIsMapped) {
    // Settings outside 0 to 3, here 4 and -1, behave like 0: no parity bit, with the check flag
    // left on.
    struct Case {
        int setting;
        LONG mode;
        BOOL check;
        // Without parity the sum is 1 + 8 + 1 = 10. Odd, even and mark each add one bit on the
        // line and make it 11, so mark counts even though it is not compared.
        int characterBits;  // with 8 data bits, 1 start and 1 stop bit
    };
    const Case cases[] = {
        {0, PM_NONE, TRUE, 10}, {1, PM_ODD, TRUE, 11},  {2, PM_MARK, FALSE, 11},
        {3, PM_EVEN, TRUE, 11}, {4, PM_NONE, TRUE, 10}, {-1, PM_NONE, TRUE, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        CProtocol p;
        Inputs in;
        in.defaults.SetInt(CString(keys::parity), c.setting);
        // The stop bit count is 0 by default, so it has to be set for the character lengths in the
        // table to come out.
        in.defaults.SetInt(CString(keys::stop), 1);
        in.ConfigureInto(p);
        EXPECT_EQ(p.m_parity, c.mode);
        EXPECT_EQ(p.m_checkParity, c.check);
        EXPECT_EQ(p.GetCharacterBits(), c.characterBits);
    }
}

TEST(ProtocolConfigureTest, ClockOverridesAndTimeoutsAreSeparateFields) {
    CProtocol p;
    // A second entry is added so that the test can tell a change of entry 0 from a replacement of
    // the whole list.
    p.m_responseTimeouts = {2000, 300};
    Inputs in;
    in.settings.SetInt(CString(keys::rtu_year), 2001);
    // An explicit -1 ends up the same as an absent key: the month reads -1, just like the day that
    // was never given.
    in.settings.SetInt(CString(keys::rtu_month), -1);
    in.ConfigureInto(p);
    EXPECT_EQ(p.m_rtuClock[ProtocolData::RC_YEAR], 2001);
    EXPECT_EQ(p.m_rtuClock[ProtocolData::RC_MONTH], -1);
    EXPECT_EQ(p.m_rtuClock[ProtocolData::RC_DAY], -1);
    // Without "resp_time" the time-out list is untouched; with it only entry 0 changes.
    EXPECT_EQ(p.m_responseTimeouts, (ValueList{2000, 300}));
    // The other settings are still in the dictionary, so the second Configure sees the clock keys
    // again together with the new time-out.
    in.settings.SetInt(CString(keys::resp_time), 5000);
    in.ConfigureInto(p);
    EXPECT_EQ(p.m_responseTimeouts, (ValueList{5000, 300}));
}

// A length factor below 1 would end every frame at its length field: it is
// not taken, and the factor in force stays.
TEST(ProtocolConfigureTest, LengthFactorBelowOneIsNotTaken) {
    // One object and one dictionary serve the whole test, so the 2 accepted first is the factor in
    // force when 0, -1 and -100 are offered.
    CProtocol p;
    Inputs in;
    in.defaults.SetInt(CString(keys::len_factor), 2);
    in.ConfigureInto(p);
    EXPECT_EQ(p.m_lenFactor, 2);
    for (int refused : {0, -1, -100}) {
        in.defaults.SetInt(CString(keys::len_factor), refused);
        in.ConfigureInto(p);
        EXPECT_EQ(p.m_lenFactor, 2) << refused;
    }
}

// The accumulator keeps its own copy of the word size and bit order, so Configure has to refresh
// it after reading per_entity and flags. If it did not, bits would be gathered in units of the old
// size.
TEST(ProtocolConfigureTest, BitAccumulatorFollowsWordSizeAndOrder) {
    CProtocol p;
    EXPECT_EQ(p.m_accumulator.m_unitBits, 8u);
    EXPECT_FALSE(p.m_accumulator.m_lsbFirst);
    Inputs in;
    in.defaults.SetInt(CString(keys::per_entity), 16);
    in.defaults.SetInt(CString(keys::flags), PF_LOW_WORD_FIRST);
    in.ConfigureInto(p);
    EXPECT_EQ(p.m_accumulator.m_unitBits, 16u);
    EXPECT_TRUE(p.m_accumulator.m_lsbFirst);
    // Setting the key again replaces the whole flag word, so the low-word-first bit is gone and
    // the order returns to most significant first. The word size of 16 stays in the dictionary.
    in.defaults.SetInt(CString(keys::flags), PF_MSB_FIRST);
    in.ConfigureInto(p);
    EXPECT_FALSE(p.m_accumulator.m_lsbFirst);
}

// The check-code object is configured from the protocol defaults; a protocol
// without one configures all the same.
TEST(ProtocolConfigureTest, CheckCodeObjectTakesTheProtocolDefaults) {
    const WordList digits = Digits();
    DWORD value = 0;

    // With no check-code object the size is 0 and ComputeCheckCode returns FALSE, so a caller has
    // to test the result before using the value.
    CProtocol plain;
    Inputs in;
    in.defaults.SetInt(CString(keys::security_init), 0xFFFF);
    in.ConfigureInto(plain);
    EXPECT_EQ(plain.GetCheckCodeSize(), 0);
    EXPECT_FALSE(plain.ComputeCheckCode(digits, 0, 0, value));

    CrcProtocol crc;
    EXPECT_EQ(crc.GetCheckCodeSize(), 2);
    ASSERT_TRUE(crc.ComputeCheckCode(digits, 0, 0, value));
    // 0xBB3D is the CRC-16 of the nine digits with a starting register of 0, which is what the
    // object uses before Configure has run.
    EXPECT_EQ(value, 0xBB3Du);
    in.ConfigureInto(crc);
    ASSERT_TRUE(crc.ComputeCheckCode(digits, 0, 0, value));
    // The same digits with the register started at 0xFFFF, so the change from 0xBB3D shows that
    // security_init reached the check-code object.
    EXPECT_EQ(value, 0x4B37u);
    // "flags" is read by both: complement the check in direction 1.
    in.defaults.SetInt(CString(keys::flags), 0x200);
    in.ConfigureInto(crc);
    ASSERT_TRUE(crc.ComputeCheckCode(digits, 0, 1, value));
    // 0xB4C8 is 0x4B37 with all 16 bits inverted. The third argument is the direction, and the
    // flag applies to direction 1 only: the last check below still has the flag set but uses
    // direction 0 and gets 0x4B37 again.
    EXPECT_EQ(value, 0xB4C8u);
    // Only the words from "from" on are covered.
    WordList prefixed = digits;
    // The extra word at index 0 is skipped by passing 1 as the start, so the result must equal
    // that of the bare digits.
    prefixed.insert(prefixed.begin(), 0x68);
    ASSERT_TRUE(crc.ComputeCheckCode(prefixed, 1, 0, value));
    EXPECT_EQ(value, 0x4B37u);
}

// Captions, group names and the time-out list are ready after construction, without a Configure
// call.
TEST(ProtocolTest, ConstructionLoadsCaptions) {
    CProtocol p;
    EXPECT_EQ(p.CheckCodeName(), "Security");
    EXPECT_EQ(p.m_captions.badResponse, "Bad Response");
    EXPECT_EQ(p.m_captions.separator, " ");
    EXPECT_EQ(p.GroupName(7), "Group");
    EXPECT_EQ(p.m_responseTimeouts, (ValueList{2000}));
    EXPECT_EQ(p.m_fieldCaptions.size(), 14u);
    EXPECT_EQ(p.m_fieldCaptions.at(ET_SOE), "Digital (SOE) Exception");
    EXPECT_EQ(p.m_fieldCaptions.at(ET_PULSE_CTL), "Pulse Control");
}

// Copying must duplicate the check-code object, because each protocol owns its own through a
// unique_ptr. Sharing the pointer would let one object's destruction or configuration affect the
// other.
TEST(ProtocolTest, CopyTakesConfigurationAndItsOwnCheckCodeObject) {
    CrcProtocol original;
    Inputs in;
    in.defaults.SetInt(CString(keys::security_init), 0xFFFF);
    in.defaults.SetInt(CString(keys::per_entity), 12);
    in.ConfigureInto(original);
    UINT pos = 0;
    // Written after Configure, so the word takes 12 bits. That gives the copy a buffer with
    // content whose length can be checked.
    original.WriteWord(original.m_wordBuffer, pos, 0xABC);

    // The copy is a plain CProtocol made from a derived object. It still gets a check-code object,
    // since that lives in the base class and does not depend on the CrcProtocol constructor.
    CProtocol copy(original);
    EXPECT_EQ(copy.m_wordSize, 12);
    EXPECT_EQ(copy.m_wordBuffer.GetBitLength(), 12);
    ASSERT_NE(copy.GetSecurity(), nullptr);
    EXPECT_NE(copy.GetSecurity(), original.GetSecurity());
    DWORD value = 0;
    ASSERT_TRUE(copy.ComputeCheckCode(Digits(), 0, 0, value));
    // The duplicate is configured as well: 0x4B37 needs the 0xFFFF start value, while a newly
    // built object would give 0xBB3D.
    EXPECT_EQ(value, 0x4B37u);

    CProtocol assigned;
    assigned = original;
    EXPECT_NE(assigned.GetSecurity(), original.GetSecurity());
    EXPECT_EQ(assigned.GetCheckCodeSize(), 2);
    // Assigning from a protocol without a check-code object has to remove the old one, not merely
    // skip the copy.
    assigned = CProtocol();
    EXPECT_EQ(assigned.GetSecurity(), nullptr);
}

// Records of 152 bits; a word wider than a character must neither divide by
// zero nor split records.
TEST(ProtocolWordsTest, WordCountsOfCharacterRecords) {
    // The count is data bits divided by word size, at least 1. Start, stop and parity bits do not
    // enter: 7 data bits with 5-bit words give 1, although the 10 bits on the line would give 2.
    // For 8 data bits and 16-bit words the quotient is 0 and is raised to 1.
    struct Case {
        LONG dataBits, wordSize, stopBits, parity;
        int wordsPerRecord;
    };
    const Case cases[] = {
        {8, 8, 0, 0, 1}, {8, 4, 0, 0, 2},  {8, 8, 1, 1, 1},
        {8, 4, 1, 1, 2}, {8, 16, 1, 0, 1},  // word wider than the character
        {8, 2, 0, 0, 4}, {7, 5, 1, 1, 1},   // character bits 10 / 5 would say 2
        {0, 8, 0, 0, 1}, {8, 0, 0, 0, 1},  {32, 8, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << "/" << c.wordSize);
        CProtocol p;
        p.m_dataBits = c.dataBits;
        p.m_wordSize = c.wordSize;
        p.m_stopBits = c.stopBits;
        p.m_parity = c.parity;
        const int n = c.wordsPerRecord;
        EXPECT_EQ(p.WordCountFromRecordBits(0), 0);
        EXPECT_EQ(p.WordCountFromRecordBits(kCharRecordBits - 1), 0);
        // The 100 bits after the third record are not a whole record and add no words. With two
        // words per record the result is 6.
        EXPECT_EQ(p.WordCountFromRecordBits(3 * kCharRecordBits + 100), 3 * n);
        EXPECT_EQ(p.RecordBitsFromWordIndex(0), 0);
        EXPECT_EQ(p.RecordBitsFromWordIndex(n - 1), 0);
        EXPECT_EQ(p.RecordBitsFromWordIndex(n), kCharRecordBits);
        // The last word of the sixth record still maps to that record's start. With n = 2 it is
        // word 11, and 11 / 2 = 5 records, or 760 bits.
        EXPECT_EQ(p.RecordBitsFromWordIndex(5 * n + n - 1), 5 * kCharRecordBits);
    }
}

TEST(ProtocolWordsTest, CharacterRecordsRoundTrip) {
    CProtocol p;
    p.m_wordSize = 4;  // two words in each 8-bit character
    CQorBitArray records;
    UINT pos = 0;
    // The character 0xA5 supplies the words, while 0x1A5 and 0xCAFEF00D are the low and high
    // halves of the raw value kept beside it. Both words of the character report the same raw
    // value and error flags.
    ASSERT_EQ(p.StoreCharRecord(records, pos, 0x1A5, 0xCAFEF00D, CEF_PARITY | CEF_CHECK_CHARACTER, 2, 0xA5, 0), 1);
    ASSERT_EQ(p.StoreCharRecord(records, pos, 0x3C, 0, 0, 2, 0x3C, 0x80000000), 1);
    EXPECT_EQ(pos, 2u * kCharRecordBits);
    EXPECT_EQ(p.WordCountFromRecordBits(records.GetBitLength()), 4);

    struct Expect {
        DWORD word;
        int last;
        int inCharacter;
        DWORD flags;
        ULONGLONG raw;
    };
    // The low half of a character comes first: 0xA5 gives 0x5 and then 0xA, and only the second is
    // marked as the last word.
    const Expect expected[] = {
        {0x5, 0, 0, 0x81, 0xCAFEF00D000001A5ull},
        {0xA, 1, 1, 0x81, 0xCAFEF00D000001A5ull},
        {0xC, 0, 0, 0, 0x3C},
        {0x3, 1, 1, 0, 0x3C},
    };
    // Counts words, not records, and ReadNextWord advances it. Two characters of two words each
    // bring it to 4, and a failed read leaves it there.
    int index = 0;
    for (const Expect& e : expected) {
        ReceivedWord w;
        ASSERT_TRUE(p.ReadNextWord(records, index, w));
        EXPECT_EQ(w.word, e.word);
        EXPECT_EQ(w.lastWord, e.last);
        EXPECT_EQ(w.wordInCharacter, e.inCharacter);
        EXPECT_EQ(w.errorFlags, e.flags);
        EXPECT_EQ(w.raw, e.raw);
        EXPECT_EQ(w.valid, 1);
        EXPECT_EQ(w.wordsPerCharacter, 2);
    }
    EXPECT_EQ(index, 4);
    ReceivedWord w;
    EXPECT_FALSE(p.ReadNextWord(records, index, w));
    EXPECT_EQ(index, 4);

    // A record that is not all there gives no word.
    CQorBitArray partial(64);
    UINT at = 0;
    // Only 8 bits are written, far short of one record, so there is no whole word to deliver even
    // at index 0.
    partial.WriteBitsLsbFirst(0x41, &at, 8);
    index = 0;
    EXPECT_FALSE(p.ReadNextWord(partial, index, w));
    index = -1;
    EXPECT_FALSE(p.ReadNextWord(records, index, w));
    // Records are appended only: a position beyond the records is refused.
    UINT beyond = records.GetBitLength() + 8;
    EXPECT_EQ(p.StoreCharRecord(records, beyond, 0, 0, 0, 1, 0, 0), 0);
}

// Plain bytes stored as a run are the records StoreCharRecord stores one by
// one, wherever the run starts: at the end of the records, inside them, past
// them (refused), or off a byte boundary.
TEST(ProtocolWordsTest, ByteRunsAreStoredAsTheirRecordsOneByOne) {
    CProtocol p;
    const BYTE bytes[] = {0x00, 0x41, 0xFF, 0x7E, 0x80};
    struct Case {
        const char* name;
        int held;        // records stored before
        int extraBits;   // then bits of no record
        // Can be negative. For the case inside the records, three records end at bit 456 and the
        // run starts at 456 - 304 = 152, so it overwrites the last two and then extends the
        // buffer.
        int startShift;  // the run's position against the end of what is held
    };
    const Case cases[] = {
        {"empty", 0, 0, 0},
        {"at the end", 2, 0, 0},
        {"inside the records", 3, 0, -2 * kCharRecordBits},
        {"past the records", 1, 0, 8},
        {"off a byte boundary", 1, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQorBitArray one, run;
        UINT at = 0;
        // The held records carry a parity flag and their own numbers, unlike the plain bytes of
        // the run, so old bits that survive an overwrite would stand out.
        for (int i = 0; i < c.held; ++i) ASSERT_EQ(p.StoreCharRecord(one, at, 0x10 + i, 0, CEF_PARITY, 2, i, 0), 1);
        if (c.extraBits > 0) {
            ASSERT_TRUE(one.WriteBitsLsbFirst(0x5, &at, static_cast<UINT>(c.extraBits)));
        }
        // Both buffers must start out identical, including the loose bits, because the comparison
        // at the end covers their whole content.
        run.Copy(one);
        const UINT start = static_cast<UINT>(static_cast<int>(at) + c.startShift);
        UINT oneAt = start, runAt = start;
        int stored = 0;
        // The reference result. A refused store adds 0, so in the case past the records the sum is
        // 0 and the run has to report 0 as well.
        for (BYTE b : bytes) stored += p.StoreCharRecord(one, oneAt, b, 0, 0, 1, b, 0);
        EXPECT_EQ(p.StoreByteRecords(run, runAt, bytes, 5), stored);
        EXPECT_EQ(runAt, oneAt);
        ASSERT_EQ(run.GetBitLength(), one.GetBitLength());
        EXPECT_EQ(std::vector<BYTE>(run.GetData(), run.GetData() + run.GetByteCount()),
                  std::vector<BYTE>(one.GetData(), one.GetData() + one.GetByteCount()));
    }
}

TEST(ProtocolWordsTest, WordBufferWritesAndReadsWholeWords) {
    CProtocol p;
    p.m_wordSize = 12;
    CQorBitArray buffer;  // no capacity: writing grows it
    UINT pos = 0;
    // Words are cut to the word size: 0xFFFF is stored as 0xFFF, and three words take 36 bits.
    for (DWORD w : {0xABCu, 0x123u, 0xFFFFu}) ASSERT_EQ(p.WriteWord(buffer, pos, w), 1);
    EXPECT_EQ(pos, 36u);
    // Index 2 is past the end of the two-word list, so nothing is written and the position does
    // not move.
    EXPECT_EQ(p.WriteListedWord(buffer, pos, {1, 2}, 2), 0);
    EXPECT_EQ(pos, 36u);

    UINT read = 0;
    ULONGLONG value = 0;
    EXPECT_EQ(p.ReadWords(buffer, read, 2, value, 0), 1);
    // The first word read becomes the lowest part of the value: 0xABC plus 0x123 shifted up by 12
    // bits.
    EXPECT_EQ(value, 0x123ABCull);
    EXPECT_EQ(p.ReadWords(buffer, read, 2, value, 0), 1);  // the second word is past the end
    EXPECT_EQ(value, 0xFFFull);
    // The position advances by both requested words, 24 + 24 = 48, although the buffer ends at bit
    // 36. The absent word counts as 0 and the call still returns 1.
    EXPECT_EQ(read, 48u);

    // 32-bit words, six of them: words beyond bit 63 do not wrap into the value.
    p.m_wordSize = 32;
    CQorBitArray wide;
    UINT w = 0;
    ASSERT_EQ(p.WriteWord(wide, w, 0x89ABCDEF), 1);
    ASSERT_EQ(p.WriteWord(wide, w, 0x01234567), 1);
    ASSERT_EQ(p.WriteWord(wide, w, 0xFFFFFFFF), 1);
    read = 0;
    // Two 32-bit words fill the 64-bit result. The third would need a shift by 64, which C++
    // leaves undefined, so it must be dropped.
    p.ReadWords(wide, read, 3, value, 0);
    EXPECT_EQ(value, 0x0123456789ABCDEFull);
}

TEST(ProtocolHelpersTest, BcdConversions) {
    CProtocol p;
    struct Case {
        ULONGLONG bcd;
        // A count of 0 means all digits, and one above the 16 digits that fit in 64 bits, such as
        // 17, has the same effect. Otherwise the lowest digits are kept: 0x1234 with 2 digits
        // gives 34, and 12345 with 1 digit gives 0x5.
        int digits;
        ULONGLONG binary;
    };
    const Case toBinary[] = {
        {0x1234, 0, 1234},  {0x1234, 2, 34}, {0x1234, 4, 1234}, {0x9999999999999999ull, 0, 9999999999999999ull},
        {0x1234, 17, 1234}, {0, 0, 0},
    };
    for (const Case& c : toBinary) EXPECT_EQ(p.BcdToBinary(c.bcd, c.digits), c.binary) << std::hex << c.bcd;
    const Case toBcd[] = {
        {0x1234, 0, 1234},
        {0x34, 2, 1234},
        {0x9999999999999999ull, 0, 9999999999999999ull},
        {0x0000000000000000ull, 0, 0},
        {0x5, 1, 12345},
    };
    for (const Case& c : toBcd) EXPECT_EQ(p.BinaryToBcd(c.binary, c.digits), c.bcd) << c.binary;

    // Pulse values are BCD in pulse format 5, with as many digits as the field holds.
    p.m_perPi = 12;
    EXPECT_EQ(p.EncodePulseRaw(98765), 98765u);
    p.m_piType = 5;
    EXPECT_EQ(p.EncodePulseRaw(98765), 0x765u);
}

TEST(ProtocolHelpersTest, BitHelpers) {
    EXPECT_EQ(CProtocol::Parity16(0), 0);
    // Two set bits are an even number and give 0, while a single set bit gives 1.
    EXPECT_EQ(CProtocol::Parity16(0x8001), 0);
    EXPECT_EQ(CProtocol::Parity16(0x8000), 1);
    EXPECT_EQ(CProtocol::Parity16(0x10000), 0);  // only the low 16 bits count
    EXPECT_EQ(CProtocol::FirstClearBit(0), 0);
    EXPECT_EQ(CProtocol::FirstClearBit(0x7), 3);
    EXPECT_EQ(CProtocol::FirstClearBit(0x7FFFFFFF), 31);
    // With no clear bit the answer is 32, one past the last bit number, so a caller must not use
    // it as a shift count unchecked.
    EXPECT_EQ(CProtocol::FirstClearBit(0xFFFFFFFF), 32);

    CProtocol p;
    // Bits are mirrored within the byte by default, 0x01 becoming 0x80, and PF_MSB_FIRST turns the
    // mirroring off.
    EXPECT_EQ(p.LineBitOrder(0x01), 0x80);
    EXPECT_EQ(p.LineInvert(0x0F), 0x0Fu);
    p.m_flags = PF_MSB_FIRST | PF_INVERT_DATA;
    EXPECT_EQ(p.LineBitOrder(0x01), 0x01);
    // All 32 bits are inverted, not just those of the word, so the bits above the word size come
    // back set.
    EXPECT_EQ(p.LineInvert(0x0F), 0xFFFFFFF0u);
}

TEST(ProtocolHelpersTest, HexDigits) {
    // The pair is packed as two ASCII codes with the high digit in the upper byte, so 0x3A becomes
    // 0x3341.
    EXPECT_EQ(CProtocol::ByteToHexDigits(0x3A), ('3' << 8) | 'A');
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(CProtocol::HexDigitsToByte(CProtocol::ByteToHexDigits(static_cast<BYTE>(b))), b);
    // Only capital A to F are digits here. A lower-case letter is refused with -1, which no valid
    // byte from 0 to 255 can be mistaken for.
    EXPECT_EQ(CProtocol::HexDigitsToByte(('3' << 8) | 'a'), -1);
    EXPECT_EQ(CProtocol::HexDigitsToByte(('G' << 8) | '0'), -1);
    EXPECT_EQ(CProtocol::HexDigitsToByte('0'), -1);  // a NUL high digit
}

TEST(ProtocolHelpersTest, ErrorInjection) {
    CProtocol p;
    // A positive setting is a set of error kinds that are forced without chance, but only while
    // the repeat flag is FALSE.
    p.m_forceError = FE_CHECK_CODE | FE_FRAMING;
    EXPECT_TRUE(p.IsErrorForced(FE_CHECK_CODE, FALSE, 10));
    EXPECT_FALSE(p.IsErrorForced(FE_CHECK_CODE, TRUE, 10));  // only the first character
    EXPECT_FALSE(p.IsErrorForced(FE_PARITY, FALSE, 10));

    // Negative: at random, about one in `divisor`, repeat flag or not.
    p.m_forceError = -FE_CHECK_CODE;
    // A fixed seed makes the sequence repeatable. With a divisor of 10 about 1000 of the 10000
    // calls should hit, and the limits of 800 and 1200 leave ample room.
    p.SeedRandom(7);
    int hits = 0;
    for (int i = 0; i < 10000; ++i) hits += p.IsErrorForced(FE_CHECK_CODE, i & 1, 10);
    EXPECT_GT(hits, 800);
    EXPECT_LT(hits, 1200);
    EXPECT_FALSE(p.IsErrorForced(FE_PARITY, FALSE, 10));  // -2 has bit 0 clear
    // A divisor of 0 forces the error outright instead of dividing by zero.
    EXPECT_TRUE(p.IsErrorForced(FE_CHECK_CODE, FALSE, 0));
}

TEST(ProtocolHelpersTest, CaptionMapsKeepTheFirstCaption) {
    static const CStringTable::Block strings{{0x10001, "first"}, {0x10002, "second"}};
    // The repeated key 1 keeps "first". The row {0, 0} ends the table, so key 3 behind it must not
    // appear in the map.
    const CaptionPair table[] = {{1, 0x10001}, {1, 0x10002}, {2, 0x10002}, {0, 0}, {3, 0x10001}};
    CaptionMap map;
    CProtocol::LoadCaptionMap(map, table);
    EXPECT_EQ(map, (CaptionMap{{1, "first"}, {2, "second"}}));
    // A table without its end row stops at its end.
    const CaptionPair unterminated[] = {{5, 0x10002}};
    CProtocol::LoadCaptionMap(map, unterminated);
    EXPECT_EQ(map.at(5), "second");
}

// ---- exchange parameters and point identity -------------------------------------------

TEST(ProtocolParamsTest, PointValueAndControlParameters) {
    CProtocol p;
    // Parameter numbers such as m_pointSpcl count from 1. The point parameter is 3 by default and
    // so uses index 2, where the default is 40; the value parameter is 4 and uses index 3.
    p.m_specialDefaults = {NOT_SET, NOT_SET, 40, 9};
    CKTExchange ex(4);

    EXPECT_EQ(p.GetPointParam(ex), 40);  // unset: the special default
    p.SetPointParam(ex, 12);
    EXPECT_EQ(ex.GetValueAt(2), 12);
    EXPECT_EQ(p.GetPointParam(ex), 12);
    // The 9 at index 3 is deliberately there: GetValueParam must report NOT_SET and not fall back
    // to it as the point parameter does.
    EXPECT_EQ(p.GetValueParam(ex), NOT_SET);  // no default for the value
    p.SetValueParam(ex, 5);
    EXPECT_EQ(ex.GetValueAt(3), 5);

    // Number 0 means the protocol has no such parameter. Reads then give NOT_SET and writes are
    // ignored, so the 99s below leave no trace.
    p.m_pointSpcl = 0;
    p.m_controlSpcl = 0;
    EXPECT_EQ(p.GetPointParam(ex), NOT_SET);
    EXPECT_EQ(p.GetControlParam(ex), NOT_SET);
    p.SetPointParam(ex, 99);
    p.SetControlParam(ex, 99);
    EXPECT_EQ(ex.GetValues(), (ValueList{NOT_SET, NOT_SET, 12, 5}));

    // A parameter beyond the exchange's values grows them.
    p.m_controlSpcl = 6;
    p.SetControlParam(ex, 1);
    EXPECT_EQ(p.GetControlParam(ex), 1);
    // Parameter 6 lies at index 5, so the four values grow to six.
    EXPECT_EQ(ex.GetValueCount(), 6);
}

TEST(ProtocolParamsTest, ParameterLookupOrder) {
    CProtocol p;
    p.m_specialDefaults = {7, NOT_SET, 9};
    const ValueList message = {1, NOT_SET, NOT_SET};
    const ValueList exchange = {2, 3, NOT_SET};
    const ComponentList components = {Component("RTU", 0xFF, 1), Component("Group", 0x70, 0)};
    struct Case {
        // Counts from 0, unlike the parameter numbers stored in the protocol.
        int index;
        LONG value;
        // The number of set bits in the component's mask: 8 for 0xFF and 3 for 0x70, wherever in
        // the word they lie.
        int maskBits;
    };
    const Case cases[] = {
        {0, 1, 8},  // the message's value first
        {1, 3, 3},  // then the exchange's
        {2, 9, 0},  // then the special default (no component: no mask bits)
        {3, 0, 0},  // nothing set
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(p.LookupParamValue(c.index, message, exchange), c.value);
        // Starts at a value no case expects, so the check also proves that the output is written
        // when there is no component.
        int maskBits = -1;
        EXPECT_EQ(p.GetParamValue(c.index, exchange, components, message, maskBits), c.value);
        EXPECT_EQ(maskBits, c.maskBits);
    }
    ComponentList editable = components;
    CProtocol::SetComponentWordIndex(editable, 1, 2);
    // There are only two components, so index 5 has to be ignored rather than write past the list.
    CProtocol::SetComponentWordIndex(editable, 5, 2);
    EXPECT_EQ(editable[1].m_currentWord, 2);
}

TEST(ProtocolParamsTest, FillPointIdTakesIdentityParameters) {
    CProtocol p;  // point parameter 3
    // The last component has attr 0, so its value 7 is not part of the identity.
    const ComponentList components = {Component("RTU", 0xFF, 1), Component("Group", 0xFF, 1),
                                      Component("Point", 0xFF, 1), Component("Value", 0xFF, 0)};
    PointKey key;
    p.FillPointId(components, {4, 5, 6, 7}, key);
    EXPECT_EQ(key.Get(PointKey::Rtu), 4);
    EXPECT_EQ(key.Get(PointKey::GroupNumber), 5);
    EXPECT_EQ(key.Get(PointKey::PointNumber), 6);
    EXPECT_EQ(key.Get(PointKey::GroupCode), NOT_SET);

    // Not an identity component, a value missing, or no component: left alone.
    PointKey other;
    ComponentList partial = components;
    partial[0].m_attr = 0;
    p.m_pointSpcl = 4;  // the value parameter is no identity
    // The first component has lost its identity mark, and the list has only one value where the
    // point parameter asks for the fourth, so nothing may be filled in.
    p.FillPointId(partial, {4}, other);
    EXPECT_EQ(other, PointKey());
    p.m_pointSpcl = 9;
    p.FillPointId({}, {4, 5, 6}, other);
    EXPECT_EQ(other, PointKey());
}

TEST(ProtocolParamsTest, ControlParameterText) {
    CProtocol p;
    const ComponentList components = {Component("RTU", 0xFF, 1), Component("Trip/Close", 0x1, 0)};
    EXPECT_EQ(p.ControlParamText(-1, components, nullptr), "");  // no control parameter
    // Selects the second component. With -1 its whole name is returned, while 0 and 1 pick the
    // part before or after the slash; a choice with no part gives an empty text.
    p.m_controlSpcl = 2;
    EXPECT_EQ(p.ControlParamText(-1, components, nullptr), "Trip/Close");
    EXPECT_EQ(p.ControlParamText(0, components, nullptr), "Trip");
    EXPECT_EQ(p.ControlParamText(1, components, nullptr), "Close");
    EXPECT_EQ(p.ControlParamText(2, components, nullptr), "");
    // One past the last component: the lookup gives an empty text instead of reading beyond the
    // list.
    p.m_controlSpcl = 3;
    EXPECT_EQ(p.ControlParamText(-1, components, nullptr), "");
}

TEST(ProtocolParamsTest, PointKeys) {
    CProtocol p;
    PointKey key;
    key.Init(NOT_SET, 1, NOT_SET, NOT_SET, PT_DI, 41);
    EXPECT_EQ(p.NextPointId(key).Get(PointKey::PointNumber), 42);
    // An unset point number has no successor and must stay NOT_SET, not become that marker plus
    // one.
    key.part[PointKey::PointNumber] = NOT_SET;
    EXPECT_EQ(p.NextPointId(key).Get(PointKey::PointNumber), NOT_SET);

    // A trailing x marks a hexadecimal number, so 1Fx is 31. A text that is no number is refused
    // and leaves the earlier 31 in the key.
    EXPECT_TRUE(p.ParsePointIdPart(key, PointKey::Rtu, "1Fx"));
    EXPECT_EQ(key.Get(PointKey::Rtu), 31);
    EXPECT_FALSE(p.ParsePointIdPart(key, PointKey::Rtu, "twelve"));
    EXPECT_EQ(key.Get(PointKey::Rtu), 31);
    EXPECT_FALSE(p.ParsePointIdPart(key, 6, "1"));

    // Names and types must convert both ways without loss over this range. Types outside it read
    // "PT", and an unknown name falls back to PT_DI instead of signalling an error.
    for (int type = PT_MCD; type <= PT_DEADBAND; ++type) EXPECT_EQ(p.PointTypeFromName(p.PointTypeName(type)), type);
    EXPECT_EQ(p.PointTypeName(PT_POINT), "PT");
    EXPECT_EQ(p.PointTypeName(-1), "PT");
    EXPECT_EQ(p.PointTypeFromName("XYZ"), PT_DI);

    CKTMessage message;
    // An empty message has no address and gives -1; otherwise the first value is taken.
    EXPECT_EQ(p.GetMessageAddress(message), -1);
    message.InsertValue(0, CQorTypeData(17, 8, TD_UNSIGNED), PointKey(), ET_CONSTANT, DSP_HEX, 0, 1, FALSE);
    EXPECT_EQ(p.GetMessageAddress(message), 17);
}

// ---- value texts ---------------------------------------------------------------------------

TEST(ProtocolValuesTest, ParseMcdValues) {
    CProtocol p;
    struct Case {
        const char* text;
        BOOL ok;
        ULONGLONG value;
    };
    // A pair is stored with the part before the dash in the upper 32 bits and the part after it in
    // the lower 32, so 1-0 is 0x100000000. A leading dash is a sign, which makes -5 a single
    // negative number, but a pair with either half unusable is refused.
    const Case cases[] = {
        {"1-0", TRUE, 0x100000000ull},
        {"1 - 1", TRUE, 0x100000001ull},
        {"0-1", TRUE, 1},
        {"5", TRUE, 5},
        {"-5", TRUE, static_cast<ULONGLONG>(-5)},
        {"0-FFFFFFFFx", TRUE, 0xFFFFFFFFull},
        {"x-1", FALSE, 0},
        {"1-", FALSE, 0},
        {"", FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQorTypeData v;
        EXPECT_EQ(p.ParseMcdValue(v, c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(static_cast<ULONGLONG>(v.GetInt64()), c.value);
        }
    }
}

TEST(ProtocolValuesTest, PointValuesDispatchByPointType) {
    CProtocol p;
    CQorTypeData v;
    // The state words belong to the digital output types, where Tripped is 1 and Closed is 0. The
    // pair notation is likewise taken for PT_MCD but not for PT_PI.
    EXPECT_TRUE(p.ParsePointValue(v, "Tripped", PT_DO));
    EXPECT_EQ(v.GetInt64(), 1);
    EXPECT_TRUE(p.ParsePointValue(v, "Closed", PT_DO_STATUS));
    EXPECT_EQ(v.GetInt64(), 0);
    EXPECT_FALSE(p.ParsePointValue(v, "Tripped", PT_AI));  // not a word of analog points
    EXPECT_TRUE(p.ParsePointValue(v, "2-1", PT_MCD));
    EXPECT_EQ(v.GetInt64(), 0x200000001ll);
    EXPECT_FALSE(p.ParsePointValue(v, "2-1", PT_PI));

    CString text;
    // Bit 0 alone decides the word: 3 is odd and reads Tripped, while 2 reads Closed although it
    // is not zero.
    p.FormatPointValue(text, PT_DO, CQorTypeData(3, 8, TD_UNSIGNED), 0);
    EXPECT_EQ(text, "Tripped");
    p.FormatPointValue(text, PT_DO_STATUS, CQorTypeData(2, 8, TD_UNSIGNED), 0);
    EXPECT_EQ(text, "Closed");
    // PT_DI2 is written as a signed decimal number even though hexadecimal display is asked for.
    p.FormatPointValue(text, PT_DI2, CQorTypeData(-3, 8, TD_SIGNED), DSP_HEX);
    EXPECT_EQ(text, "-3");
    // Generic values: formats 1-4, 14 and 16 as given, any other as hex.
    p.FormatGenericValue(text, CQorTypeData(26, 16, TD_UNSIGNED), DSP_DECIMAL);
    EXPECT_EQ(text, "26");
    p.FormatGenericValue(text, CQorTypeData(26, 16, TD_UNSIGNED), DSP_PERCENT);
    // DSP_PERCENT is not among the formats passed through, so the text must equal what the general
    // formatter gives for hex. The expected text is computed, which keeps the test independent of
    // how hex is laid out.
    EXPECT_EQ(text, FormatDisplayValue(CQorTypeData(26, 16, TD_UNSIGNED), DSP_HEX, 0, 0, 0, TRUE));
}

}  // namespace

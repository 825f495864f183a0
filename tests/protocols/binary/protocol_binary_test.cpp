// The Binary protocol, its settings page rules, and the installed protocol
// data of Binary and of the generic character protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/protocol/protocol_asynch.h"
#include "engine/protocol/protocol_keys.h"
#include "engine/registry/protocol_table.h"
#include "protocols/binary/protocol_binary.h"
#include "support/protocol_data.h"
#include "support/protocol_results.h"

namespace {

int IntOf(const CKTDict& d, std::string_view key) { return d.GetInt(CString(key)); }

}  // namespace

TEST(CProtocolBinary, CharactersHaveNoStartBit) {
    CProtocolBinary p;
    EXPECT_EQ(p.m_startBits, 0);
    EXPECT_EQ(p.GetCharacterBits(), 8);
    EXPECT_EQ(p.GetCheckCodeSize(), 0);
    EXPECT_FALSE(p.IsAsynchronous());
    EXPECT_EQ(p.GetPropertyPages(), PropertyPageList{SettingsPageId::Binary});

    CKTDict defaults, none;
    defaults.SetInt(CString(keys::data_bits), 12);
    defaults.SetInt(CString(keys::stop), 1);
    defaults.SetInt(CString(keys::parity), 1);
    p.Configure(defaults, none, none, none, {});
    EXPECT_EQ(p.GetCharacterBits(), 14);  // data, stop and parity bits only

    const CProtocolBinary copy(p);
    EXPECT_EQ(copy.m_startBits, 0);
    EXPECT_EQ(copy.m_dataBits, 12);
}

// A word size outside 1 to 64 bits never reaches the protocol: the previous
// value stays.
TEST(CProtocolBinary, WordSizeIsRangeChecked) {
    struct Case {
        int dataBits;
        int perEntity;
        LONG expectDataBits;
        LONG expectWordSize;
    };
    const Case cases[] = {
        {5, 5, 5, 5}, {64, 64, 64, 64}, {1, 1, 1, 1}, {0, 0, 8, 8}, {65, 12, 8, 12}, {-3, 100, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << "/" << c.perEntity);
        CProtocolBinary p;
        CKTDict defaults, none;
        defaults.SetInt(CString(keys::data_bits), c.dataBits);
        defaults.SetInt(CString(keys::per_entity), c.perEntity);
        p.Configure(defaults, none, none, none, {});
        EXPECT_EQ(p.m_dataBits, c.expectDataBits);
        EXPECT_EQ(p.m_wordSize, c.expectWordSize);
        EXPECT_EQ(p.m_accumulator.m_unitBits, static_cast<UINT>(c.expectWordSize));
        EXPECT_GE(p.WordsPerCharacter(), 1);
    }
}

TEST(BinaryPage, LoadReadsOptionsOverDefaults) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string_view, int>> options, defaults;
        int invert;
        unsigned long size;
    };
    const Case cases[] = {
        {"neither has the keys", {}, {}, 0, 1},
        {"defaults only", {}, {{keys::flags, 0x2001}, {keys::data_bits, 12}}, 1, 12},
        {"options win",
         {{keys::flags, 0x1}, {keys::data_bits, 5}},
         {{keys::flags, 0x2000}, {keys::data_bits, 12}},
         0,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTDict options, defaults;
        for (const auto& [k, v] : c.options) options.SetInt(CString(k), v);
        for (const auto& [k, v] : c.defaults) defaults.SetInt(CString(k), v);
        const BinaryPageState s = LoadBinaryPageSettings(options, defaults);
        EXPECT_EQ(s.invertData, c.invert);
        EXPECT_EQ(s.dataSize, c.size);
    }
}

// Storing writes "flags", "data_bits" and "per_entity" into both
// dictionaries every time, and asks for hint 26 only on a change.
TEST(BinaryPage, StoreWritesBothDictionariesAndHintsOnChange) {
    struct Case {
        const char* what;
        BinaryPageState state;
        int result;
        int flags;
        int size;
    };
    // Stored before each case: flags 0x11, data_bits 8 (no per_entity yet).
    const Case cases[] = {
        {"check box only", {1, 8}, 1, 0x2011, 8},
        {"size only", {0, 12}, 1, 0x11, 12},
        {"nothing changed", {0, 8}, 0, 0x11, 8},
        {"largest size", {1, 64}, 1, 0x2011, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKTDict defaults, options;
        defaults.SetInt(CString(keys::flags), 0x11);
        defaults.SetInt(CString(keys::data_bits), 8);
        options = defaults;
        std::vector<int> hints;
        BinaryPageState state = c.state;
        EXPECT_EQ(StoreBinaryPageSettings(state, defaults, options, [&](int hint) { hints.push_back(hint); }),
                  c.result);
        EXPECT_EQ(hints, c.result ? std::vector<int>{HINT_PROTOCOL_OPTIONS} : std::vector<int>{});
        for (const CKTDict* d : {&defaults, &options}) {
            EXPECT_EQ(IntOf(*d, keys::flags), c.flags);
            EXPECT_EQ(IntOf(*d, keys::data_bits), c.size);
            EXPECT_EQ(IntOf(*d, keys::per_entity), c.size);
        }
        EXPECT_EQ(LoadBinaryPageSettings(options, defaults).dataSize, static_cast<unsigned long>(c.size));
    }
}

// Clearing "Invert Data" keeps the other bits of "flags"; the options'
// "flags" counts over the defaults'.
TEST(BinaryPage, OtherFlagBitsSurvive) {
    CKTDict defaults, options;
    defaults.SetInt(CString(keys::flags), 0x1);
    options.SetInt(CString(keys::flags), 0x12002);
    options.SetInt(CString(keys::data_bits), 8);
    BinaryPageState state = LoadBinaryPageSettings(options, defaults);
    ASSERT_EQ(state.invertData, 1);
    state.invertData = 0;
    EXPECT_EQ(StoreBinaryPageSettings(state, defaults, options, nullptr), 1);
    EXPECT_EQ(IntOf(options, keys::flags), 0x10002);
    EXPECT_EQ(IntOf(defaults, keys::flags), 0x10002);
}

// A size the protocol cannot carry is not stored: the page gets the stored
// size back.
TEST(BinaryPage, SizeOutsideTheRangeIsNotStored) {
    for (unsigned long size : {0ul, 65ul, 0xFFFFFFFFul}) {
        SCOPED_TRACE(size);
        CKTDict defaults, options;
        defaults.SetInt(CString(keys::data_bits), 8);
        defaults.SetInt(CString(keys::per_entity), 8);
        const CKTDict before = defaults;
        BinaryPageState state{1, size};
        int hints = 0;
        EXPECT_EQ(StoreBinaryPageSettings(state, defaults, options, [&](int) { ++hints; }), 0);
        EXPECT_EQ(hints, 0);
        EXPECT_EQ(state.dataSize, 8u);
        EXPECT_TRUE(options.IsEmpty());
        EXPECT_EQ(defaults.FormatEntry(CString(keys::flags)), before.FormatEntry(CString(keys::flags)));
        EXPECT_EQ(IntOf(defaults, keys::data_bits), 8);
    }
}

// The installed data: Binary's section configures a Binary protocol for
// 8-bit words, with its parameters, forced errors and templates.
TEST(InstalledProtocolData, BinarySection) {
    kxtest::ProtocolSetup setup;
    ASSERT_TRUE(kxtest::LoadProtocolSection(ProtocolShortName(CProtocolBinary::kProtocolId), setup));
    CProtocolBinary p;
    setup.Configure(p);
    EXPECT_EQ(p.m_dataBits, 8);
    EXPECT_EQ(p.m_wordSize, 8);
    EXPECT_EQ(p.GetCharacterBits(), 8);
    EXPECT_EQ(p.m_lenLoc, -1);
    EXPECT_EQ(p.m_pointSpcl, 3);
    EXPECT_EQ(p.m_dspDi, DSP_DIGITAL);
    EXPECT_EQ(p.m_analogHigh, 2047);

    ASSERT_EQ(setup.components.size(), 4u);
    const char* names[] = {"RTU", "Group", "Point", "Value"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(setup.components[i].m_name, names[i]);
        EXPECT_EQ(setup.components[i].m_mask, 0xFFu);
        EXPECT_EQ(setup.components[i].m_wordsPer, 1);
    }
    EXPECT_EQ(p.PointIdPartCaption(setup.components, PointKey::Rtu), "RTU");
    EXPECT_EQ(p.PointIdPartCaption(setup.components, PointKey::PointNumber), "Point");
    ASSERT_EQ(setup.forcedErrors.size(), 1u);
    EXPECT_EQ(setup.forcedErrors[0].m_value, 3);  // fill, bit 0x4 of "force_error"

    const auto templates =
        kxtest::LoadTemplates(ProtocolKeyName(CProtocolBinary::kProtocolId), p, setup.components.size());
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[0]->GetName(), "Poll");
    EXPECT_EQ(templates[0]->GetElementCount(), 5);
    EXPECT_EQ(templates[0]->GetValues(), (std::vector<LONG>{1, 1, NOT_SET, NOT_SET}));
    EXPECT_EQ(templates[1]->GetName(), "Status Scan");
    EXPECT_EQ(templates[1]->GetElement(4).GetType(), ET_DIGITAL);
    EXPECT_EQ(templates[1]->GetElement(4).GetCount(), 2);
    EXPECT_EQ(templates[1]->GetElement(4).GetFlags(), DIRC_TO_MASTER);
}

// The generic character protocol's section: 8 data bits and one stop bit.
TEST(InstalledProtocolData, GenericCharacterSection) {
    kxtest::ProtocolSetup setup;
    ASSERT_TRUE(kxtest::LoadProtocolSection(ProtocolShortName(CProtocolAsynch::kProtocolId), setup));
    CProtocolAsynch p;
    setup.Configure(p);
    EXPECT_EQ(p.m_dataBits, 8);
    EXPECT_EQ(p.m_stopBits, 1);
    EXPECT_EQ(p.m_parity, PM_NONE);
    EXPECT_EQ(p.GetCharacterBits(), 10);
    EXPECT_EQ(setup.components.size(), 4u);
    EXPECT_EQ(setup.forcedErrors.size(), 2u);

    const auto templates =
        kxtest::LoadTemplates(ProtocolKeyName(CProtocolAsynch::kProtocolId), p, setup.components.size());
    ASSERT_EQ(templates.size(), 2u);
    EXPECT_EQ(templates[1]->GetName(), "Analog Scan");
    EXPECT_EQ(templates[1]->GetElement(4).GetType(), ET_ANALOG);
}

namespace {

// Line bits of a Binary line as the adapter port leaves them: bit k of the
// line in the orientation the protocol's flags choose.
class BinaryLine {
public:
    explicit BinaryLine(bool msbFirst) : m_msbFirst(msbFirst) {}
    void Put(int bit) { m_bits.push_back(bit); }
    void Word(ULONGLONG word, int width, bool msbFirstWord) {
        for (int i = 0; i < width; ++i) Put(static_cast<int>((word >> (msbFirstWord ? width - 1 - i : i)) & 1));
    }
    FrameState Received() const {
        FrameState frame(static_cast<UINT>(m_bits.size()) + 64);
        UINT cursor = 0;
        for (size_t at = 0; at + 8 <= m_bits.size(); at += 8) {
            BYTE octet = 0;
            for (int k = 0; k < 8; ++k)
                if (m_bits[at + k]) octet |= static_cast<BYTE>(m_msbFirst ? 0x80 >> k : 1 << k);
            frame.WriteBitsLsbFirst(octet, &cursor, 8, 0);
        }
        return frame;
    }
    size_t Size() const { return m_bits.size(); }

private:
    bool m_msbFirst;
    std::vector<int> m_bits;
};

}  // namespace

namespace {

// A Binary line set up as a document sets it up: the installed data, the
// word size and "Invert Data" through the settings page, the bit order in
// "flags".
struct BinarySetup {
    BinarySetup(int w, bool inv, bool msb) : width(w), invert(inv), msbFirst(msb) {}
    int width;
    bool invert;
    bool msbFirst;
    kxtest::ProtocolSetup setup;
    CProtocolBinary p;

    void Load() {
        ASSERT_TRUE(kxtest::LoadProtocolSection("BINARY", setup));
        BinaryPageState page{invert ? 1 : 0, static_cast<unsigned long>(width)};
        EXPECT_EQ(StoreBinaryPageSettings(page, setup.defaults, setup.options, nullptr), width != 8 || invert ? 1 : 0);
        if (msbFirst)
            for (CKTDict* d : {&setup.defaults, &setup.options})
                d->SetInt(CString(keys::flags), d->GetInt(CString(keys::flags)) | PF_MSB_FIRST);
        setup.Configure(p);
        ASSERT_EQ(p.GetCharacterBits(), width);
    }
    std::vector<std::unique_ptr<CKTExchange>> Templates() {
        return kxtest::LoadTemplates("BINARY", p, setup.components.size());
    }
    // A Binary frame has no start bit: the hunt for one stops at the frame's
    // first bit, 0 on a plain line and 1 on an inverted one. A first word
    // with `low` in its low bits that carries that bit.
    ULONGLONG FirstWord(ULONGLONG low) const {
        const int firstBit = msbFirst ? width - 1 : 0;
        const ULONGLONG bit = ULONGLONG(1) << firstBit;
        return invert ? low | bit : low & ~bit;
    }
};

// The frame cut from the line bits, matched to the exchange of a pending
// request (exchange and elementIndex) or else to one of the exchanges, and
// decoded into message; FS_COMPLETE when both steps completed it.
FrameStatus ReceiveBinaryFrame(BinarySetup& b, FrameState& frame, const ExchangeList& exchanges, int& direction,
                               CKTExchange*& exchange, int& elementIndex, CKTMessage& message, DWORD& errorFlags) {
    BOOL frameEnd = TRUE;  // the port saw the line go quiet
    int length = 0;
    const FrameStatus check = b.p.CheckBitStreamFrame(frame, frameEnd, &exchanges, b.setup.components, direction,
                                                      exchange, elementIndex, length);
    if (check != FS_COMPLETE) return check;
    message.SetChannel(direction);
    errorFlags = 0;
    return b.p.DecodeBitStreamFrame(frame, TRUE, exchange, elementIndex, b.setup.components, direction, message,
                                    errorFlags, length);
}

std::string BinaryTrace(int width, bool invert, bool msbFirst) {
    return std::to_string(width) + " bits" + (invert ? ", inverted" : "") +
           (msbFirst ? ", most significant bit first" : "");
}

}  // namespace

// Binary frames of 5-, 8- and 12-bit words in both bit orders, on plain and
// inverted lines, with the installed data and the word size set through the
// settings page: the frame is cut from the line bits, matched to its
// exchange template and decoded, and its fields read as the views show them.
TEST(InstalledProtocolData, BinaryFramesAreDecoded) {
    for (int width : {5, 8, 12})
        for (bool invert : {false, true})
            for (bool msbFirst : {false, true}) {
                SCOPED_TRACE(BinaryTrace(width, invert, msbFirst));
                BinarySetup b(width, invert, msbFirst);
                b.Load();
                auto templates = b.Templates();
                ASSERT_EQ(templates.size(), 2u);
                CKTExchange& poll = *templates[0];

                // The port takes the inversion off: the first bit is 1 on an
                // inverted line, where the idle line reads as 0.
                const ULONGLONG first = b.FirstWord(0x2);
                const LONG rtu = static_cast<LONG>(first & 0xFF);  // the RTU parameter's bits
                const ULONGLONG data = (0xA5C >> (12 - width)) | 1;
                poll.SetValueAt(0, rtu);
                poll.GetElementPtr(2)->SetValue(CQorTypeData(static_cast<LONGLONG>(first & ~0xFFull), 32, TD_SIGNED));

                BinaryLine line(msbFirst);
                const int idle = (8 - (3 * width) % 8) % 8 + 8;
                for (int i = 0; i < idle; ++i) line.Put(invert ? 0 : 1);
                line.Word(first, width, msbFirst);
                line.Word(1, width, msbFirst);
                line.Word(data, width, msbFirst);
                ASSERT_EQ(line.Size() % 8, 0u);
                FrameState frame = line.Received();

                ExchangeList exchanges = {templates[0].get(), templates[1].get()};
                int direction = DIRC_TO_MASTER;
                CKTExchange* exchange = nullptr;
                int elementIndex = 0;
                CKTMessage message;
                DWORD errorFlags = 0;
                ASSERT_EQ(ReceiveBinaryFrame(b, frame, exchanges, direction, exchange, elementIndex, message,
                                             errorFlags),
                          FS_COMPLETE);
                EXPECT_EQ(exchange, &poll);
                EXPECT_EQ(errorFlags, 0u);
                EXPECT_EQ(message.GetSpanCount(), 3u);
                ASSERT_EQ(message.GetValueCount(), 3u);
                EXPECT_EQ(message.GetValues()[2].value.GetValue(), data);
                EXPECT_EQ(message.GetParamValue(0), rtu);
                EXPECT_EQ(message.GetParamValue(1), 1);

                CString rtuText, groupText, dataText;
                b.p.FormatField(rtuText, message, 0, 0, b.setup.components);
                b.p.FormatField(groupText, message, 1, 0, b.setup.components);
                b.p.FormatField(dataText, message, 2, 0, b.setup.components);
                CString expectRtu, expectData;
                expectRtu.Format("RTU %d", static_cast<int>(rtu));
                expectData.Format("%02llXx", static_cast<unsigned long long>(data));
                EXPECT_EQ(rtuText, expectRtu);
                EXPECT_EQ(groupText, "Group 01x");
                EXPECT_EQ(dataText, expectData);
            }
}

// The other half: each exchange of the installed data is encoded by the
// transmit path into line bits between idle fill, the bytes come back
// through the port's bit order and inversion, and the receive side, whose
// exchanges hold the same parameters, reads the values that were sent.
TEST(InstalledProtocolData, BinaryFramesRoundTripThroughTheLine) {
    struct Case {
        const char* what;
        int exchange;  // 0 Poll, 1 Status Scan
        int direction;
        int firstElement;
    };
    const Case cases[] = {
        {"poll request", 0, DIRC_TO_RTU, 0},
        {"poll response", 0, DIRC_TO_MASTER, 2},
        {"status scan response", 1, DIRC_TO_MASTER, 2},
    };
    for (int width : {5, 8, 12})
        for (bool invert : {false, true})
            for (bool msbFirst : {false, true})
                for (const Case& c : cases) {
                    SCOPED_TRACE(BinaryTrace(width, invert, msbFirst) + ": " + c.what);
                    BinarySetup b(width, invert, msbFirst);
                    b.Load();
                    auto sender = b.Templates();
                    auto receiver = b.Templates();
                    ASSERT_EQ(sender.size(), 2u);
                    ASSERT_EQ(receiver.size(), 2u);

                    // RTU and group numbers that fill the words; the status
                    // scan keeps its group 2.
                    const ULONGLONG wordMask = (ULONGLONG(1) << width) - 1;
                    const ULONGLONG first = b.FirstWord(0xA6 & wordMask);
                    const LONG rtu = static_cast<LONG>(first & 0xFF);
                    const LONG pollGroup = static_cast<LONG>(0x5B & wordMask);
                    const LONG group = c.exchange == 0 ? pollGroup : 2;
                    const LONG digital = 0xC5;  // two 8-bit fields across the words
                    for (auto* list : {&sender, &receiver}) {
                        for (auto& e : *list) {
                            e->SetValueAt(0, rtu);
                            for (int el : {0, 2})
                                e->GetElementPtr(el)->SetValue(CQorTypeData(static_cast<LONGLONG>(first & ~0xFFull), 32,
                                                                            TD_SIGNED));
                        }
                        (*list)[0]->SetValueAt(1, pollGroup);
                        for (auto& e : *list) e->SetChanged(TRUE);  // match masks from the new values
                    }
                    sender[1]->GetElementPtr(4)->SetValue(CQorTypeData(static_cast<LONGLONG>(digital), 32, TD_SIGNED));

                    CQorBitArray lineBits;
                    int index = c.firstElement;
                    ASSERT_EQ(b.p.TransmitFrame(lineBits, *sender[c.exchange], index, b.setup.components, {},
                                                c.direction),
                              0);
                    EXPECT_EQ(index, c.direction == DIRC_TO_RTU ? 2 : 5);
                    b.p.WriteFillBits(lineBits, c.direction, 16, 16);
                    ASSERT_EQ(lineBits.GetBitLength() % 8, 0);

                    // What the port stores of each byte from the line.
                    FrameState frame(static_cast<UINT>(lineBits.GetBitLength()) + 64);
                    UINT cursor = 0;
                    for (UINT i = 0; i < lineBits.GetByteCount(); ++i) {
                        const BYTE line = static_cast<BYTE>(b.p.LineInvert(b.p.LineBitOrder(lineBits.GetData()[i])));
                        frame.WriteBitsLsbFirst(line, &cursor, 8, 0);
                    }

                    ExchangeList exchanges = {receiver[0].get(), receiver[1].get()};
                    // Only the first word tells the exchanges apart: a
                    // response is matched to its pending request's exchange.
                    int direction = c.direction;
                    CKTExchange* exchange = c.direction == DIRC_TO_MASTER ? receiver[c.exchange].get() : nullptr;
                    int elementIndex = c.firstElement;
                    CKTMessage message;
                    DWORD errorFlags = 0;
                    ASSERT_EQ(ReceiveBinaryFrame(b, frame, exchanges, direction, exchange, elementIndex, message,
                                                 errorFlags),
                              FS_COMPLETE);
                    EXPECT_EQ(exchange, receiver[c.exchange].get());
                    EXPECT_EQ(direction, c.direction);
                    EXPECT_EQ(errorFlags, 0u);
                    EXPECT_EQ(message.GetParamValue(0), rtu);
                    EXPECT_EQ(message.GetParamValue(1), group);
                    std::vector<ULONGLONG> values;
                    for (const MessageValue& v : message.GetValues()) values.push_back(v.value.GetValue());
                    // A constant that carries a parameter shows the parameter.
                    std::vector<ULONGLONG> expect = {static_cast<ULONGLONG>(rtu), static_cast<ULONGLONG>(group)};
                    if (c.direction == DIRC_TO_MASTER) {
                        // The poll's data word holds the value parameter, the
                        // last one, which the base never sends: it goes as 0.
                        if (c.exchange == 0)
                            expect.push_back(0);
                        else
                            expect.insert(expect.end(), {digital, digital});
                    }
                    EXPECT_EQ(values, expect);
                }
}

// A frame of the generic character protocol on raw line bits: its characters
// as the protocol writes them, ended by an idle run longer than the idle
// limit, which completes the frame.
TEST(InstalledProtocolData, GenericCharacterFrameEndsAtTheIdleGap) {
    kxtest::ProtocolSetup setup;
    ASSERT_TRUE(kxtest::LoadProtocolSection("GENERIC", setup));
    CProtocolAsynch p;
    setup.Configure(p);
    auto templates = kxtest::LoadTemplates("GENERIC", p, setup.components.size());
    ASSERT_EQ(templates.size(), 2u);

    CQorBitArray characters;
    UINT position = 0;
    const DWORD words[] = {0x01, 0x01, 0x5A};
    for (DWORD w : words) ASSERT_EQ(p.InsertCharacter(characters, position, 1, w, w == 0x5A), 0);
    BinaryLine line(false);
    for (int i = 0; i < 7; ++i) line.Put(1);
    for (UINT at = 0; at < position;) line.Put(characters.ReadBitsLsbFirst(&at, 1));
    while (line.Size() % 8 != 0 || line.Size() < position + 7 + 21) line.Put(1);
    FrameState frame = line.Received();

    ExchangeList exchanges = {templates[0].get(), templates[1].get()};
    BOOL frameEnd = FALSE;
    int direction = DIRC_TO_MASTER;
    CKTExchange* exchange = nullptr;
    int elementIndex = 0;
    int length = 0;
    ASSERT_EQ(p.CheckBitStreamFrame(frame, frameEnd, &exchanges, setup.components, direction, exchange, elementIndex,
                                    length),
              FS_COMPLETE);
    EXPECT_TRUE(frameEnd);
    EXPECT_EQ(exchange, templates[0].get());

    CKTMessage message;
    DWORD errorFlags = 0;
    ASSERT_EQ(p.DecodeBitStreamFrame(frame, frameEnd, exchange, elementIndex, setup.components, direction, message,
                                     errorFlags, length),
              FS_COMPLETE);
    ASSERT_EQ(message.GetValueCount(), 3u);
    EXPECT_EQ(message.GetValues()[2].value.GetValue(), 0x5Au);
    CString text;
    p.FormatField(text, message, 0, 0, setup.components);
    EXPECT_EQ(text, "RTU 1");
}

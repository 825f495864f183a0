#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/byte_order.h"

namespace {

// Eight distinct octets behind one octet of padding, so that every access
// below is also an access at an odd address.
struct Bytes {
    BYTE pad = 0xEE;
    BYTE b[8] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88};
};

}  // namespace

TEST(ByteOrder, LoadsReadTheOctetsInTheirOrderAtAnyAddress) {
    const Bytes in;
    EXPECT_EQ(LoadLe16(in.b), 0x8201u);
    EXPECT_EQ(LoadLe32(in.b), 0x84038201u);
    EXPECT_EQ(LoadLe64(in.b), 0x8807860584038201ull);
    EXPECT_EQ(LoadBe16(in.b), 0x0182u);
    EXPECT_EQ(LoadBe32(in.b), 0x01820384u);
    EXPECT_EQ(LoadLe32(in.b + 1), 0x05840382u);
    EXPECT_EQ(LoadBe32(in.b + 1), 0x82038405u);
    // Signed and floating-point values read as their bit images.
    EXPECT_EQ(LoadLe<std::int16_t>(in.b + 1), static_cast<std::int16_t>(0x0382));
    EXPECT_EQ(LoadLe<std::int32_t>(in.b), static_cast<std::int32_t>(0x84038201u));
    const BYTE oneAndAHalf[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(LoadLe<double>(oneAndAHalf), 1.5);
}

TEST(ByteOrder, StoresWriteExactlyTheirOctets) {
    struct Case {
        const char* what;
        void (*store)(BYTE*);
        BYTE expected[10];
    };
    // Each store writes at offset 1 of ten 0xAA octets: the octets on either
    // side must stay.
    const Case cases[] = {
        {"Le16", [](BYTE* p) { StoreLe16(p, 0x1234); }, {0xAA, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"Le32",
         [](BYTE* p) { StoreLe32(p, 0x12345678); },
         {0xAA, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"Le64",
         [](BYTE* p) { StoreLe64(p, 0x0102030405060708ull); },
         {0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA}},
        {"Be16", [](BYTE* p) { StoreBe16(p, 0x1234); }, {0xAA, 0x12, 0x34, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"Be32",
         [](BYTE* p) { StoreBe32(p, 0x12345678); },
         {0xAA, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"Le<int32>",
         [](BYTE* p) { StoreLe<std::int32_t>(p, -2); },
         {0xAA, 0xFE, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"Le<double>", [](BYTE* p) { StoreLe<double>(p, 1.5); }, {0xAA, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0xAA}},
    };
    for (const Case& c : cases) {
        BYTE out[10];
        std::fill(std::begin(out), std::end(out), BYTE{0xAA});
        c.store(out + 1);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what << " octet " << i;
    }
}

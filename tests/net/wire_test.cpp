/*
 * Checks the message encoder and decoder. WireWriter chains appends into one byte buffer, and
 * WireReader walks that buffer under a message name, reading fields back in the order they were
 * written. Reading past the end, or bytes left over at ExpectEnd, throws WireError; its text names
 * the message and its kind tells the two cases apart. The tests also pin the multi-precision
 * integer encoding and the empty name list.
 */
#include "net/wire.h"

#include <gtest/gtest.h>

using quay::net::WireError;
using quay::net::WireReader;
using quay::net::WireWriter;

TEST(Wire, RoundTripsEveryFieldKind) {
    WireWriter w;
    w.U8(7).Bool(true).U32(0xDEADBEEF).U64(0x0102030405060708ULL).String("abc").NameList({"a", "bc"});
    WireReader r(w.Data(), "test");
    EXPECT_EQ(r.U8(), 7);
    EXPECT_TRUE(r.Bool());
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.U64(), 0x0102030405060708ULL);
    EXPECT_EQ(r.String(), "abc");
    EXPECT_EQ(r.NameList(), (std::vector<std::string>{"a", "bc"}));
    EXPECT_NO_THROW(r.ExpectEnd());
}

TEST(Wire, ShortReadsAndLeftoversAreErrorsNamingTheMessage) {
    // The four-byte prefix claims a 5-byte string, but only 2 bytes follow, so String must throw
    // rather than read past the buffer.
    const std::vector<std::uint8_t> claims_five{0, 0, 0, 5, 'a', 'b'};
    WireReader r(claims_five, "KEXINIT");
    try {
        r.String();
        FAIL() << "short string accepted";
    } catch (const WireError& e) {
        EXPECT_STREQ(e.what(), "Malformed KEXINIT: expected 5 bytes remaining, only 2 left");
        EXPECT_EQ(e.ErrorKind(), WireError::Kind::kTruncated);
    }
    WireReader r2(claims_five, "x");
    // Read as a U32, the length prefix is consumed as a number, leaving 'a' and 'b' for ExpectEnd
    // to report as 2 bytes left.
    r2.U32();
    try {
        r2.ExpectEnd();
        FAIL() << "leftover bytes accepted";
    } catch (const WireError& e) {
        EXPECT_STREQ(e.what(), "Extra bytes at end of x (2 left)");
        EXPECT_EQ(e.ErrorKind(), WireError::Kind::kTrailingBytes);
    }
    // A length of 0xFFFFFFFF with nothing after it must throw WireError.
    const std::vector<std::uint8_t> huge{0xFF, 0xFF, 0xFF, 0xFF};
    WireReader r3(huge);
    EXPECT_THROW(r3.String(), WireError);
}

TEST(Wire, MPIntDropsLeadingZerosAndPadsTheSignBit) {
    struct Row {
        std::vector<std::uint8_t> in, out;
    };
    // Leading zero bytes are dropped: 00 00 becomes length 0, and 00 7F becomes length 1 with 7F.
    // Because 80 has its top bit set, 80 01 gets one 00 pad byte and length 3.
    const Row rows[] = {
        {{0x00, 0x00}, {0, 0, 0, 0}},
        {{0x00, 0x7F}, {0, 0, 0, 1, 0x7F}},
        {{0x80, 0x01}, {0, 0, 0, 3, 0x00, 0x80, 0x01}},
    };
    for (const auto& [in, out] : rows) {
        WireWriter w;
        w.MPIntUnsigned(in.data(), in.size());
        EXPECT_EQ(w.Data(), out);
    }
}

// An empty string read as a name list yields no names, not one empty name.
TEST(Wire, EmptyNameListHasNoNames) {
    WireWriter w;
    w.String("");
    WireReader r(w.Data());
    EXPECT_TRUE(r.NameList().empty());
}

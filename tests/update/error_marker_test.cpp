// The update folder's error marker: decoding, bounds, reading once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "https_test_server.h"
#include "platform/limits.h"
#include "update/update_info.h"

namespace quay::update {
namespace {

using testing::TempDir;

// Each row pairs the marker's raw bytes with the text DecodeMarkerText must return; surrounding
// spaces, tabs and line breaks are trimmed, and whitespace-only or empty input gives "".
TEST(ErrorMarker, DecodesByTheByteOrderMark) {
    const std::pair<std::string, std::string> rows[] = {
        {"  Cannot replace /opt/q (error 13)\r\n", "Cannot replace /opt/q (error 13)"},
        {"\xEF\xBB\xBF\tgrüß\n", "grüß"},
        {std::string("\xFF\xFE"
                     "a\0\xFC\0 \0",
                     8),
         "aü"},                                                            // UTF-16LE
        {std::string("\xFE\xFF\0a\0\xFC", 6), "aü"},                       // UTF-16BE
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // surrogate pair
        {std::string("\xFF\xFE\x00\xD8"
                     "a\0",
                     6),
         "\xEF\xBF\xBD"
         "a"},  // lone surrogate
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a"},  // odd last byte
        {" \r\n\t", ""},
        {"", ""},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(DecodeMarkerText(bytes), text);
}

// Before each test, PrepareUpdateFolder creates the update folder inside a fresh temporary folder,
// and its error text is printed if that fails.
class Marker : public ::testing::Test {
protected:
    TempDir tmp_;
    std::string folder_ = tmp_.path() + "/QuayFTPUpdate";
    std::string marker_ = folder_ + "/update_error.txt";
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(PrepareUpdateFolder(folder_, error)) << error;
    }
};

// The marker is consumed: the first take returns its trimmed text and deletes the file, the second
// returns "", and a whitespace-only marker returns "" but is still deleted.
TEST_F(Marker, ReadOnceThenDeleted) {
    std::ofstream(marker_) << "\xEF\xBB\xBF"
                              "Installer failed: disk full\r\n";
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "Installer failed: disk full");
    EXPECT_FALSE(std::filesystem::exists(marker_));
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "");
    std::ofstream(marker_) << "\r\n";
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "");
    EXPECT_FALSE(std::filesystem::exists(marker_));
}

// A marker of exactly kUpdateErrorMarkerMaxBytes comes back whole; one byte more yields "" and the
// file is deleted all the same.
TEST_F(Marker, SizeLimit) {
    std::ofstream(marker_) << std::string(limits::kUpdateErrorMarkerMaxBytes, 'x');
    EXPECT_EQ(TakeUpdateErrorMarker(folder_).size(), limits::kUpdateErrorMarkerMaxBytes);
    // The previous take deleted the marker, so this writes a fresh file rather than appending.
    std::ofstream(marker_) << std::string(limits::kUpdateErrorMarkerMaxBytes + 1, 'x');
    EXPECT_EQ(TakeUpdateErrorMarker(folder_), "");
    EXPECT_FALSE(std::filesystem::exists(marker_));
}

}  // namespace
}  // namespace quay::update

// The ANSI code page's lead bytes, which the edit, the list box and the
// terminal's painter walk GBK text by. The layer always runs as code page
// 936 (GBK); the Windows stage runs under Wine in zh_CN.UTF-8, whose ANSI
// code page is 936 too, so the rows hold against the real call there.
#include <windows.h>
#include <gtest/gtest.h>

#include <ios>

namespace {

TEST(CodePage, LeadBytesAreGbksOnly) {
    const struct {
        BYTE byte;
        bool lead;
        const char *what;
    } rows[] = {
        {0x00, false, "the zero byte"},
        {'A', false, "an ASCII letter"},
        {0x80, false, "the byte below the first lead byte"},
        {0x81, true, "the first lead byte"},
        {0xA1, true, "the lead byte of the full-width punctuation"},
        {0xFE, true, "the last lead byte"},
        {0xFF, false, "the byte above the last lead byte"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(IsDBCSLeadByte(row.byte) != FALSE, row.lead)
            << "0x" << std::hex << static_cast<int>(row.byte) << ", " << row.what;
}

}  // namespace

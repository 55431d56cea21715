// Checks of uploaded file names and firmware version texts.
#include <gtest/gtest.h>

#include <string>

#include "fwstage_upload.h"

namespace {

TEST(UploadName, ForbiddenCharactersAndLength)
{
    struct Case {
        std::string name;
        int result;
        std::string stored;
    } cases[] = {
        {"fw_encoder-1.2.bin", 0, "fw_encoder-1.2.bin"},
        {"my fw.bin   ", 0, "my fw.bin"},
        {"", 0, ""},
        {"caf\xc3\xa9.bin", 0, "caf\xc3\xa9.bin"},
        {std::string(256, 'a'), 0, std::string(256, 'a')},
        {std::string(256, 'a') + "  ", 0, std::string(256, 'a')},
        {std::string(257, 'a'), 1, std::string(257, 'a')},
        {"../x.bin", 2, "../x.bin"},
        {"a\"b.bin", 2, "a\"b.bin"},
        {"a$(id).bin", 2, "a$(id).bin"},
        // Control bytes and a leading dash are plain name bytes.
        {"a\nb.bin", 0, "a\nb.bin"},
        {"a\tb\x01.bin ", 0, "a\tb\x01.bin"},
        {"a\x7f.bin", 0, "a\x7f.bin"},
        {"-rf.bin", 0, "-rf.bin"},
        {"a-b.bin", 0, "a-b.bin"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = c.name;
        EXPECT_EQ(CheckNameHaveIllegal(buf.data()), c.result);
        EXPECT_EQ(std::string(buf.c_str()), c.stored);
    }
    // Every printable punctuation character except "-._" is forbidden: 29 of them.
    int forbidden = 0;
    for (char c = 0x21; c < 0x7f; ++c) {
        std::string n = std::string("a") + c;
        forbidden += CheckNameHaveIllegal(n.data()) == 2;
    }
    EXPECT_EQ(forbidden, 29);
}

TEST(UploadName, DerivedPathsStayInTheStagingArea)
{
    struct Case {
        const char *name;
        int inside;
    } cases[] = {
        {"fw_encoder.bin", 1},
        {"pkg.tar.gz", 1},
        {".hidden.bin", 1},
        {"a..b.tar.gz", 1},
        {"x.tar.gz.tar.gz", 1},
        {"...", 1},
        {"....tar.gz", 1},
        {"", 0},
        {".", 0},
        {"..", 0},
        {"...tar.gz", 0},
        {"..tar.gz", 0},
        {".tar.gz", 0},
        {"a/b.bin", 0},
        // Names that take the package or the ".bin" branch are unpacked into no directory of their own.
        {"...tar.gz_RV", 1},
        {".tar.gz.bin", 1},
        {"...tar.gz.bin", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fwstage_name_stays_inside(c.name), c.inside);
    }
}

TEST(UploadName, VersionTexts)
{
    // Only a "/" could lead the file out of the staging directory; the reply escapes the rest.
    for (const char *ok : {"1.2.3-r4", "", "..", "1 2", "1.2\"3", "1.2\\3", "x\n", "caf\xc3\xa9"}) {
        SCOPED_TRACE(ok);
        EXPECT_TRUE(fwstage_version_is_safe(ok));
    }
    for (const char *bad : {"../../etc/x", "a/b", "/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fwstage_version_is_safe(bad));
    }
}

} // namespace

// The daemon's cJSON additions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cJSON_ext.h"

namespace {

// Returns the compact text as a std::string, copying it before cJSON_free so that callers have
// nothing to release. A null result becomes "<null>", because building a std::string from a null
// pointer is undefined.
std::string print(const cJSON *item)
{
    char *text = cJSON_PrintUnformatted(item);
    std::string s = text != nullptr ? text : "<null>";
    cJSON_free(text);
    return s;
}

TEST(CJsonExt, FixedStringArrayReadsConsecutive32ByteFields)
{
    // The zero fill terminates the first row after strcpy. The helper receives just the address of
    // the first byte and a count, so it has to step 32 bytes per row by itself.
    char fields[3][32] = {};
    std::strcpy(fields[0], "169.254.10.2:5004");
    std::memset(fields[1], 'a', sizeof fields[1]); // no terminator: its first 31 characters
    cJSON *none = cJSON_CreateFixedStringArray(&fields[0][0], 0);
    EXPECT_EQ(print(none), "[]");
    cJSON_Delete(none);
    cJSON *two = cJSON_CreateFixedStringArray(&fields[0][0], 2);
    EXPECT_EQ(print(two), "[\"169.254.10.2:5004\",\"" + std::string(31, 'a') + "\"]");
    cJSON_Delete(two);
}

TEST(CJsonExt, TypedMemberReadsClearTheOutputOnAMismatch)
{
    // The odd numbers probe narrowing: 300 does not fit in a byte, and 4294967297 is 2^32 + 1,
    // whose low 32 bits are 1.
    cJSON *o = cJSON_Parse(R"({"b":true,"n":300,"neg":-1,"big":4294967297,"s":"text","a":[1,2,"x",4]})");
    ASSERT_NE(o, nullptr);
    // The outputs start at 9, a value that none of the reads below should yield, so a 0 after a
    // failed read proves that the helper wrote it.
    int b = 9;
    uint8_t byte = 9;
    uint16_t word = 9;
    uint32_t u = 9;
    int32_t i = 9;
    uint64_t u64 = 9;
    char s[3] = "zz";
    EXPECT_EQ(cJSON_GetBoolVal(o, "b", &b), 1);
    EXPECT_EQ(b, 1);
    // A number does not count as a boolean. b still held 1 from the read above, so the 0 shows the
    // clearing.
    EXPECT_EQ(cJSON_GetBoolVal(o, "n", &b), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(cJSON_GetByteVal(o, "n", &byte), 1);
    // 300 is 0x12C, so the byte is 0x2C, or 44. Losing the high bits still counts as success; only
    // a wrong type or a missing member returns 0.
    EXPECT_EQ(byte, 300 & 0xFF);
    EXPECT_EQ(cJSON_GetWordVal(o, "s", &word), 0);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(cJSON_GetIntVal(o, "neg", &i), 1);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(cJSON_GetUintVal(o, "missing", &u), 0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(cJSON_GetU64Val(o, "big", &u64), 1);
    EXPECT_EQ(u64, 1u) << "the low 32 bits only";
    // Three bytes leave room for two characters and the terminator, so "text" is cut to "te" and
    // the call still succeeds.
    EXPECT_EQ(cJSON_GetString(o, "s", s, sizeof s), 1);
    EXPECT_STREQ(s, "te");
    EXPECT_EQ(cJSON_GetString(o, "n", s, sizeof s), 0);
    EXPECT_STREQ(s, "");

    int32_t arr[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(cJSON_GetIntArray(o, "a", arr, 6), 0) << "stops at the string";
    EXPECT_EQ(arr[0], 1);
    EXPECT_EQ(arr[1], 2);
    // The numbers before the string are kept. Slot 2, where the string stood, and slot 5, past the
    // four JSON elements, are cleared from 9 to 0.
    EXPECT_EQ(arr[2], 0);
    EXPECT_EQ(arr[5], 0);
    uint8_t two[2];
    // With room for two, reading ends before it reaches the string, so the array that failed above
    // succeeds here.
    EXPECT_EQ(cJSON_GetByteArray(o, "a", two, 2), 1) << "only as many as fit";
    cJSON_Delete(o);
}

TEST(CJsonExt, StringEditsAndDetachingOnlyAChild)
{
    cJSON *s = cJSON_CreateString("ab");
    EXPECT_EQ(cJSON_AppendString(s, "cd"), 1);
    EXPECT_STREQ(s->valuestring, "abcd");
    EXPECT_EQ(cJSON_SetString(s, "x"), 1);
    EXPECT_STREQ(s->valuestring, "x");
    cJSON *n = cJSON_CreateNumber(1);
    EXPECT_EQ(cJSON_SetString(n, "x"), 0);

    const uint8_t bytes[] = {1, 255};
    cJSON *arr = cJSON_CreateByteArray(bytes, 2);
    EXPECT_EQ(print(arr), "[1,255]");
    // s is not a child of arr, so nothing is detached and the test still owns s.
    EXPECT_EQ(cJSON_DetachItemFromArrayByObject(arr, s), nullptr);
    cJSON *first = arr->child;
    EXPECT_EQ(cJSON_DetachItemFromArrayByObject(arr, first), first);
    EXPECT_EQ(print(arr), "[255]");
    // Once detached, first is no longer reached by deleting arr and needs its own delete.
    cJSON_Delete(first);
    cJSON_Delete(arr);
    cJSON_Delete(n);
    cJSON_Delete(s);
}

TEST(CJsonExt, FilesRoundTripAndFailCleanly)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char dir[] = "/tmp/tarvo_json_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/a.json";
    cJSON *o = cJSON_Parse(R"({"k":[1,2]})");
    EXPECT_EQ(cJSON_PrintToFile(o, path.c_str(), 1), 0);
    // This uses the path just written. The read further down still finds the object, so a null
    // item must leave an existing file alone.
    EXPECT_EQ(cJSON_PrintToFile(nullptr, path.c_str(), 1), 1);
    EXPECT_EQ(cJSON_PrintToFile(o, (std::string(dir) + "/no/such/dir").c_str(), 0), 2);
    cJSON *back = cJSON_ParseFile(path.c_str());
    // Printing the parsed copy compactly keeps the comparison independent of the layout in the
    // file.
    EXPECT_EQ(print(back), R"({"k":[1,2]})");
    EXPECT_EQ(cJSON_ParseFile((std::string(dir) + "/missing").c_str()), nullptr);
    const std::string empty = std::string(dir) + "/empty";
    std::fclose(std::fopen(empty.c_str(), "w"));
    EXPECT_EQ(cJSON_ParseFile(empty.c_str()), nullptr);
    cJSON_Delete(back);
    cJSON_Delete(o);
    std::remove(path.c_str());
    std::remove(empty.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

} // namespace

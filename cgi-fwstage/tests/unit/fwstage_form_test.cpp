// The request layer: query string, URL-encoded and multipart bodies, and the form accessors.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fwstage_cgi.h"

namespace {

// Reads in binary mode so CR LF and NUL bytes survive. A file that cannot be opened yields an
// empty string, so a comparison with a non-empty payload fails instead of crashing.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The request layer keeps its state in globals, so this fixture resets them around each test.
// Helpers point cgiIn at an in-memory stream and read the results back from the global entry list.
class Form : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variables must go before the load, which copies them into globals. Values a previous
        // test put there with setenv would otherwise carry over into this one.
        for (const char *v :
             {"CONTENT_TYPE", "CONTENT_LENGTH", "QUERY_STRING", "REQUEST_METHOD", "HTTP_COOKIE"})
            unsetenv(v);
        fwstage_load_environment();
    }
    void TearDown() override
    {
        // Releases the entries a test left behind, together with their temporary files. Some tests
        // have already called it themselves, so it has to tolerate a second call.
        cgiFreeResources();
        if (in_)
            std::fclose(in_);
    }

    // Parses body as multipart with the given boundary; length defaults to the body's size.
    cgiParseResultType multipart(const std::string &body, const std::string &boundary, int32_t length = -1)
    {
        // fmemopen reads straight from the buffer it is given, so the text is kept in a member
        // that lives as long as the stream. Changing body_ while in_ is open would change the
        // input.
        body_ = body;
        // An empty body still asks for a one-byte buffer, because some C libraries refuse a size
        // of zero; the content length stays 0. The old stream is not closed here, so a test that
        // parses repeatedly closes it first.
        in_ = fmemopen(body_.data(), body_.size() ? body_.size() : 1, "rb");
        cgiIn = in_;
        cgiContentLength = length < 0 ? static_cast<int32_t>(body.size()) : length;
        std::snprintf(cgiMultipartBoundary, sizeof cgiMultipartBoundary, "%s", boundary.c_str());
        return cgiParsePostMultipartInput();
    }

    // Flattens the global list, in its order, into name and value pairs. A part stored in a
    // temporary file shows an empty value, so its content needs a separate check. Using
    // valueLength keeps NUL bytes inside a value.
    std::vector<std::pair<std::string, std::string>> entries()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (cgiFormEntry *e = cgiFormEntryFirst; e; e = e->next)
            out.emplace_back(e->attr, e->tfileName[0]
                                          ? std::string()
                                          : std::string(e->value, static_cast<size_t>(e->valueLength)));
        return out;
    }

    std::string body_;
    FILE *in_ = nullptr;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(Form, QueryStringGivesThePackNumbers)
{
    // Unescaping comes before splitting here: "current%3D2%26total%3d3" reads as
    // "current=2&total=3". A repeated name keeps its last value, so "total=5&total=6" gives 6, and
    // a name without a value or with a non-number gives 0.
    struct Case {
        const char *query;
        int32_t current, total;
    } cases[] = {
        {"current=2&total=3", 2, 3},
        {"current%3D2%26total%3d3", 2, 3},
        {"current=2&total", 2, 0},
        {"total&current=4", 4, 0},
        {"total=5&total=6", 0, 6},
        {"current=%32&x=1&total=+7", 2, 7},
        {"=1&current=2", 0, 0},                // an empty name ends the pass
        {"current=99999999999", INT32_MAX, 0}, // clamped, never undefined
        {"current=-3&total=abc", -3, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // A row that omits a name expects 0, so the numbers from the previous row have to be
        // cleared first.
        cgiCurrentPack = cgiTotalPack = 0;
        EXPECT_EQ(cgiParseURLInput(c.query, static_cast<int32_t>(std::strlen(c.query))), cgiParseSuccess);
        EXPECT_EQ(cgiCurrentPack, c.current);
        EXPECT_EQ(cgiTotalPack, c.total);
    }
}

TEST_F(Form, UrlEncodedInputBecomesEntries)
{
    // Names are unescaped as well as values, and a pair splits at its first '=', so "n%61me=v=w"
    // gives name and "v=w". Non-hex digits after '%' count as zero, which turns "%zz1" into a NUL
    // byte and "1". An empty name ends the parse, leaving no entries for "&a=1".
    struct Case {
        const char *data;
        Pairs expected;
    } cases[] = {
        {"a=1&b&c=3", {{"a", "1"}, {"b", ""}, {"c", "3"}}},
        {"a=b+c%21", {{"a", "b c!"}}},
        {"a=x%2", {{"a", "x"}}}, // a '%' with one character left is dropped with it
        {"a=%zz1", {{"a", std::string(1, '\0') + "1"}}},
        {"&a=1", {}},
        {"n%61me=v=w", {{"name", "v=w"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        // entries() walks the whole global list, so the previous row's entries must be gone before
        // this row is compared.
        cgiFreeResources();
        EXPECT_EQ(cgiParseFormInput(c.data, static_cast<int32_t>(std::strlen(c.data))), cgiParseSuccess);
        EXPECT_EQ(entries(), c.expected);
    }
}

TEST_F(Form, UrlEncodedBodyIsReadWholeAndCapped)
{
    struct Case {
        std::string body;
        // The announced length is separate from the body's size. With 0, nothing is needed from
        // the stream even though it holds "a=1"; with 10, the three bytes present fall short and
        // the result is an I/O error.
        int32_t length;
        cgiParseResultType result;
    } cases[] = {
        {"a=1&b=2", 7, cgiParseSuccess},
        {"a=1", 0, cgiParseSuccess},
        {"a=1", 10, cgiParseIO}, // shorter than announced
        {std::string(FWSTAGE_FIELD_MAX + 1, 'a'), FWSTAGE_FIELD_MAX + 1, cgiParseMemory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        cgiFreeResources();
        if (in_)
            std::fclose(in_);
        body_ = c.body;
        in_ = fmemopen(body_.data(), body_.size(), "rb");
        cgiIn = in_;
        cgiContentLength = c.length;
        EXPECT_EQ(cgiParsePostFormInput(), c.result);
    }
    // The last row was one byte over FWSTAGE_FIELD_MAX. A refused body must leave no partial entry
    // behind.
    EXPECT_EQ(entries(), Pairs{});
    cgiFreeResources();
    if (in_)
        std::fclose(in_);
    body_ = "a=1&b=2";
    in_ = fmemopen(body_.data(), body_.size(), "rb");
    cgiIn = in_;
    cgiContentLength = 7;
    EXPECT_EQ(cgiParsePostFormInput(), cgiParseSuccess);
    EXPECT_EQ(entries(), (Pairs{{"a", "1"}, {"b", "2"}}));
}

TEST_F(Form, EnvironmentCutsContentTypeAndTakesBoundaryAndLength)
{
    // The type is cut at the first ';', the extra spaces before the parameter are skipped, and an
    // unquoted boundary ends at a space, so "abc def" gives "abc".
    setenv("CONTENT_TYPE", "multipart/form-data; charset=x;  boundary=abc def", 1);
    setenv("CONTENT_LENGTH", "-20", 1);
    fwstage_load_environment();
    EXPECT_STREQ(cgiContentType, "multipart/form-data");
    EXPECT_STREQ(cgiMultipartBoundary, "abc");
    EXPECT_EQ(cgiContentLength, 0); // a negative length is an empty body
    setenv("CONTENT_LENGTH", "12x", 1);
    // The environment is read at load time, so a changed variable has no effect until this call.
    // Digits count up to the first other character: "12x" gives 12.
    fwstage_load_environment();
    EXPECT_EQ(cgiContentLength, 12);
}

TEST_F(Form, BoundaryParameterAsRfc2046GivesIt)
{
    // Quotes protect separators, so "a b;c=d" is taken whole and a backslash keeps the quote after
    // it. Text that looks like the parameter but sits inside another quoted value is passed over,
    // which is why the charset row gives "yes".
    struct Case {
        const char *contentType;
        const char *boundary;
    } cases[] = {
        {"multipart/form-data; boundary=XB", "XB"},
        {"multipart/form-data; boundary=XB; charset=utf-8", "XB"},
        {"multipart/form-data;boundary=XB;charset=utf-8", "XB"},
        {"multipart/form-data; boundary=\"XB\"", "XB"},
        {"multipart/form-data; boundary=\"XB\"; charset=utf-8", "XB"},
        {"multipart/form-data; BOUNDARY=\"a b;c=d\"", "a b;c=d"},
        {"multipart/form-data; boundary=\"a\\\"b\"", "a\"b"},
        {"multipart/form-data; charset=\"boundary=no\"; boundary=yes", "yes"},
        {"multipart/form-data; boundary=\"unterminated", "unterminated"},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contentType);
        setenv("CONTENT_TYPE", c.contentType, 1);
        fwstage_load_environment();
        EXPECT_STREQ(cgiContentType, "multipart/form-data");
        // The last two rows follow one that stored "unterminated", so they also show that a
        // missing or empty boundary clears the previous value.
        EXPECT_STREQ(cgiMultipartBoundary, c.boundary);
    }
}

TEST_F(Form, MultipartTextAndFileParts)
{
    std::string payload = "line1\r\n--BOUNDAR\r\n-\r\n\r\n--BOUNDARZ\r\r\n-"; // near-misses of the delimiter
    // The payload comes to 37 + 3000 = 3037 bytes, so the 700-byte buffer further down needs at
    // least five reads to fetch it.
    payload += std::string(3000, 'z');
    // Covers text before the first delimiter, which is skipped, header and parameter names in
    // mixed case, a ';' inside a quoted file name, and a part whose disposition is not form-data,
    // which produces no entry.
    std::string body = "preamble\r\n--BOUNDARY\r\n"
                       "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
                       "hello\r\n--BOUNDARY\r\n"
                       "content-disposition: form-data; NAME=\"file\"; FileName=\"fw;1.bin\"\r\n"
                       "Content-Type: application/octet-stream; x=y\r\n\r\n" +
                       payload +
                       "\r\n--BOUNDARY\r\n"
                       "Content-Disposition: attachment; name=\"skipped\"\r\n\r\nignored\r\n--BOUNDARY--\r\n";
    ASSERT_EQ(multipart(body, "BOUNDARY"), cgiParseSuccess);
    // The file's value is empty here because entries() hides file parts. The real content is
    // compared below, through the temporary file and through the read calls.
    ASSERT_EQ(entries(), (Pairs{{"note", "hello"}, {"file", std::string()}}));

    char name[1024];
    EXPECT_EQ(cgiFormFileName("file", name, sizeof name), cgiFormSuccess);
    EXPECT_STREQ(name, "fw;1.bin");
    char type[64];
    EXPECT_EQ(cgiFormFileContentType("file", type, sizeof type), cgiFormSuccess);
    EXPECT_STREQ(type, "application/octet-stream");
    int32_t size = 0;
    EXPECT_EQ(cgiFormFileSize("file", &size), cgiFormSuccess);
    EXPECT_EQ(size, static_cast<int32_t>(payload.size()));

    char path[256];
    ASSERT_EQ(getTempFileFullName(path), 1);
    EXPECT_EQ(std::strncmp(path, "/tmp/cgicfw", 11), 0);
    // The 11-character prefix plus the six characters of a mkstemp suffix make 17.
    EXPECT_EQ(std::strlen(path), 17u);
    EXPECT_TRUE(read_file(path) == payload);

    cgiFilePtr f = nullptr;
    ASSERT_EQ(cgiFormFileOpen("file", &f), cgiFormSuccess);
    std::string back;
    char buf[700];
    int32_t got = 0;
    cgiFormResultType r;
    // The end arrives as its own status, cgiFormEOF, not as a successful read of zero bytes. After
    // each success, got says how much of buf is valid.
    while ((r = cgiFormFileRead(f, buf, sizeof buf, &got)) == cgiFormSuccess)
        back.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(r, cgiFormEOF);
    EXPECT_TRUE(back == payload);
    EXPECT_EQ(cgiFormFileClose(f), cgiFormSuccess);
    EXPECT_EQ(cgiFormFileOpen("note", &f), cgiFormNotAFile);
    // f still held the closed handle before this failed open, so a null here shows that the call
    // resets the pointer on failure.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(cgiFormFileOpen("absent", &f), cgiFormNotFound);

    // Called before TearDown so that the removal can be observed while path still holds the name.
    cgiFreeResources();
    EXPECT_NE(access(path, F_OK), 0); // the temporary file goes with its entry
}

TEST_F(Form, MultipartEdgeCases)
{
    const std::string ok =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\ndata\r\n--B--";
    // The expected entries are compared for rows that succeed; in the failing rows that field is
    // filler. RFC 2046 limits a boundary to 70 characters, hence the pair of rows at 70 and 71.
    struct Case {
        const char *what;
        std::string body;
        std::string boundary;
        cgiParseResultType result;
        Pairs expected;
    } cases[] = {
        {"empty file name stays in memory", ok, "B", cgiParseSuccess, {{"file", "data"}}},
        {"no boundary at all is an empty submission", "just text", "B", cgiParseSuccess, {}},
        {"boundary of 70 characters",
         "--" + std::string(70, 'q') + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" +
             std::string(70, 'q') + "--",
         std::string(70, 'q'),
         cgiParseSuccess,
         {{"a", "v"}}},
        {"boundary of 71 characters is refused",
         "--" + std::string(71, 'q') + "--",
         std::string(71, 'q'),
         cgiParseIO,
         {}},
        {"body cut inside a part",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",
         "B",
         cgiParseIO,
         {}},
        {"delimiter without two bytes after it",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B",
         "B",
         cgiParseIO,
         {{}}},
        {"in-memory part over the cap",
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
             std::string(FWSTAGE_FIELD_MAX + 1, 'm') + "\r\n--B--",
         "B",
         cgiParseMemory,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cgiFreeResources();
        if (in_)
            std::fclose(in_);
        // The stream was just closed, so the stale pointer is dropped before multipart() stores a
        // new one. Otherwise a later fclose could hit it twice.
        in_ = nullptr;
        EXPECT_EQ(multipart(c.body, c.boundary), c.result);
        if (c.result == cgiParseSuccess) {
            EXPECT_EQ(entries(), c.expected);
        }
    }
}

TEST_F(Form, PayloadsFullOfNearDelimitersComeBackExactly)
{
    // Random text over the delimiter's own alphabet exercises every put-back path of the search;
    // a boundary holding CR LF makes partial matches restart inside bytes already put back.
    std::mt19937 rng(7);
    const std::string alphabet = "\r\n-abx";
    for (const std::string boundary : {"ab", "a\r\n-\r\n-b"}) {
        // CR LF and the two dashes belong to the delimiter, so a payload byte sequence ends the
        // part when it matches all of this, not just the boundary.
        const std::string delimiter = "\r\n--" + boundary;
        for (int round = 0; round < 400; ++round) {
            // The first round restarts a partial match inside put-back bytes and fails again there.
            std::string payload = round == 0 ? delimiter.substr(0, delimiter.size() - 1) + "x" : "";
            // Random payloads are 0 to 79 bytes long. Round 0 keeps its hand-built one: for the
            // second boundary a match fails at the final "x", and the "\r\n-" sequences inside the
            // bytes already matched start new attempts that fail too.
            size_t len = round == 0 ? 0 : rng() % 80;
            for (size_t i = 0; i < len; ++i)
                payload.push_back(alphabet[rng() % alphabet.size()]);
            // A payload that happens to contain the full delimiter would rightly end the part
            // early, so it cannot be expected back whole and is skipped.
            if ((payload + delimiter).find(delimiter) != payload.size())
                continue;
            SCOPED_TRACE(::testing::PrintToString(payload));
            cgiFreeResources();
            if (in_)
                std::fclose(in_);
            in_ = nullptr;
            ASSERT_EQ(multipart("--" + boundary + "\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n" +
                                    payload + delimiter + "--",
                                boundary),
                      cgiParseSuccess);
            ASSERT_EQ(entries(), (Pairs{{"p", payload}}));
        }
    }
}

TEST_F(Form, MultipartNeverReadsPastTheContentLength)
{
    // The stream goes on with a second well-formed part, but the announced length ends right after
    // the first closing "--B--". Just "a" may come back.
    std::string part = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--";
    ASSERT_EQ(multipart(part + "\r\n--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nw\r\n--B--", "B",
                        static_cast<int32_t>(part.size())),
              cgiParseSuccess);
    EXPECT_EQ(entries(), (Pairs{{"a", "v"}}));
}

TEST_F(Form, StringAccessors)
{
    // The repeated names n and s, the empty e and the mixed line endings in t each serve several
    // checks below, so changing this string affects many expectations.
    const char *data = "t=a%0D%0A%0Db%0Ac&n=+42x&n=-7&d=.5&s=red&s=blue&s=pink&e=&w=abc";
    ASSERT_EQ(cgiParseFormInput(data, static_cast<int32_t>(std::strlen(data))), cgiParseSuccess);
    char buf[16];
    EXPECT_EQ(cgiFormString("t", buf, sizeof buf), cgiFormSuccess);
    // CR LF counts as one line break, while a lone CR or a lone LF is one each, so CR LF CR
    // becomes two newlines.
    EXPECT_STREQ(buf, "a\n\nb\nc");
    EXPECT_EQ(cgiFormStringNoNewlines("t", buf, sizeof buf), cgiFormSuccess);
    EXPECT_STREQ(buf, "abc");
    // A size of 3 leaves room for two characters and the terminator.
    EXPECT_EQ(cgiFormString("t", buf, 3), cgiFormTruncated);
    EXPECT_STREQ(buf, "a\n");
    EXPECT_EQ(cgiFormString("e", buf, sizeof buf), cgiFormEmpty);
    EXPECT_EQ(cgiFormString("zz", buf, sizeof buf), cgiFormNotFound);
    int32_t len = 0;
    EXPECT_EQ(cgiFormStringSpaceNeeded("w", &len), cgiFormSuccess);
    // The three characters of "abc" plus the terminator.
    EXPECT_EQ(len, 4);

    int32_t i = 0;
    // The first of the two n values is used. Its '+' decodes to a space, and the number stops at
    // the "x", which gives 42.
    EXPECT_EQ(cgiFormInteger("n", &i, 9), cgiFormSuccess);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(cgiFormInteger("w", &i, 9), cgiFormBadType);
    // On bad input the caller's default is stored, replacing the 42 from the call before.
    EXPECT_EQ(i, 9);
    EXPECT_EQ(cgiFormInteger("e", &i, 9), cgiFormEmpty);
    // 42 lies above the upper limit 10, so the limit itself is stored and the status reports the
    // adjustment. The double version below raises 0.5 to its lower limit 1.0 in the same way.
    EXPECT_EQ(cgiFormIntegerBounded("n", &i, 0, 10, 1), cgiFormConstrained);
    EXPECT_EQ(i, 10);
    double d = 0;
    EXPECT_EQ(cgiFormDouble("d", &d, 1.0), cgiFormSuccess);
    EXPECT_DOUBLE_EQ(d, 0.5);
    EXPECT_EQ(cgiFormDoubleBounded("d", &d, 1.0, 2.0, 0), cgiFormConstrained);
    EXPECT_DOUBLE_EQ(d, 1.0);

    const char *colors[] = {"red", "green", "blue"};
    int32_t choice = -1, flags[3], invalid = 0;
    EXPECT_EQ(cgiFormSelectSingle("s", colors, 3, &choice, -1), cgiFormSuccess);
    EXPECT_EQ(choice, 0);
    EXPECT_EQ(cgiFormRadio("w", colors, 3, &choice, -1), cgiFormNoSuchChoice);
    EXPECT_EQ(choice, -1);
    // red and blue set flags 0 and 2, and pink matches no choice, so it is counted in invalid.
    // When no submitted value matches, as with w below, the result is not found even though the
    // field exists.
    EXPECT_EQ(cgiFormSelectMultiple("s", colors, 3, flags, &invalid), cgiFormSuccess);
    EXPECT_EQ((std::vector<int32_t>{flags[0], flags[1], flags[2]}), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(cgiFormCheckboxMultiple("w", colors, 3, flags, &invalid), cgiFormNotFound);
    // A checkbox counts as ticked when its field was sent, even with an empty value, whereas
    // cgiFormString reports the same field as empty.
    EXPECT_EQ(cgiFormCheckboxSingle("e"), cgiFormSuccess);

    char **values = nullptr;
    EXPECT_EQ(cgiFormStringMultiple("s", &values), cgiFormSuccess);
    ASSERT_NE(values, nullptr);
    EXPECT_STREQ(values[2], "pink");
    // The array ends with a null pointer after its three values and is released with
    // cgiStringArrayFree.
    EXPECT_EQ(values[3], nullptr);
    cgiStringArrayFree(values);
    char **names = nullptr;
    EXPECT_EQ(cgiFormEntries(&names), cgiFormSuccess);
    std::vector<std::string> list;
    for (char **p = names; *p; ++p)
        list.emplace_back(*p);
    cgiStringArrayFree(names);
    // Each name is listed once, at its first appearance, although n was sent twice and s three
    // times.
    EXPECT_EQ(list, (std::vector<std::string>{"t", "n", "d", "s", "e", "w"}));
}

TEST_F(Form, LongFileNameIsReportedTruncated)
{
    // Parts cap header values at 1023 characters; a restored request can carry longer names.
    auto *e = static_cast<cgiFormEntry *>(std::calloc(1, sizeof(cgiFormEntry)));
    e->attr = strdup("file");
    e->value = strdup("");
    // 1024 characters need 1025 bytes with the terminator, one more than name holds, so 1023 are
    // kept.
    e->fileName = strdup(std::string(1024, 'n').c_str());
    e->contentType = strdup("");
    e->tfileName = strdup("");
    cgiFormEntryFirst = e;
    char name[1024];
    EXPECT_EQ(cgiFormFileName("file", name, sizeof name), cgiFormTruncated);
    EXPECT_EQ(std::strlen(name), 1023u);
    EXPECT_EQ(cgiFormFileName("other", name, sizeof name), cgiFormNotFound);
    // name still held the truncated file name, so this shows that a failed lookup empties the
    // buffer.
    EXPECT_STREQ(name, "");
}

TEST_F(Form, CookiesAndEscapes)
{
    // One separator has a space after it and the other has none; neither may end up in a cookie
    // name.
    setenv("HTTP_COOKIE", "a=1; session=xyz;n=42", 1);
    fwstage_load_environment();
    char **names = nullptr;
    ASSERT_EQ(cgiCookies(&names), cgiFormSuccess);
    std::vector<std::string> list;
    for (char **p = names; *p; ++p)
        list.emplace_back(*p);
    cgiStringArrayFree(names);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "session", "n"}));
    char buf[3];
    EXPECT_EQ(cgiCookieString("session", buf, sizeof buf), cgiFormTruncated);
    EXPECT_STREQ(buf, "xy");
    int32_t n = 0;
    EXPECT_EQ(cgiCookieInteger("n", &n, 0), cgiFormSuccess);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(cgiCookieInteger("none", &n, 5), cgiFormNotFound);
    EXPECT_EQ(n, 5);

    char *text = nullptr;
    size_t size = 0;
    cgiOut = open_memstream(&text, &size);
    cgiHtmlEscape("<a&\"b\">");
    cgiValueEscape("<\"");
    cgiHeaderStatus(500, "Error reading form data");
    // open_memstream guarantees text and size after a flush or close, so the stream is closed
    // before they are read. cgiOut then goes back to stdout so that later output does not reach a
    // closed stream.
    std::fclose(cgiOut);
    cgiOut = stdout;
    // The first escape leaves the double quote alone, while the value escape turns it into &#34;.
    // The status line is followed by the blank line that ends the headers.
    EXPECT_EQ(std::string(text, size),
              "&lt;a&amp;\"b\"&gt;&lt;&#34;Status: 500 Error reading form data\r\n\r\n");
    std::free(text);
}

TEST_F(Form, CaptureFileRoundTrip)
{
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n\r\n" +
                       std::string(5000, '\x01') +
                       "\r\n--B\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--B--";
    ASSERT_EQ(multipart(body, "B"), cgiParseSuccess);
    char capture[] = "/tmp/fwstage-captureXXXXXX";
    int fd = mkstemp(capture);
    ASSERT_GE(fd, 0);
    // mkstemp is used for a unique name; cgiWriteEnvironment takes a path, so the descriptor is
    // not needed.
    close(fd);
    ASSERT_EQ(cgiWriteEnvironment(capture), cgiEnvironmentSuccess);
    // Drops the entries and the first temporary file, so what is found after the read must have
    // come from the capture.
    cgiFreeResources();
    ASSERT_EQ(cgiReadEnvironment(capture), cgiEnvironmentSuccess);
    EXPECT_EQ(cgiRestored, 1);
    EXPECT_EQ(entries(), (Pairs{{"file", std::string()}, {"k", "v"}}));
    char path[256];
    ASSERT_EQ(getTempFileFullName(path), 1);
    EXPECT_EQ(read_file(path), std::string(5000, '\x01'));

    // A damaged capture is refused and changes nothing.
    std::string data = read_file(capture);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next read opens it.
    std::ofstream(capture, std::ios::binary | std::ios::trunc) << data.substr(0, data.size() / 2);
    EXPECT_EQ(cgiReadEnvironment(capture), cgiEnvironmentIO);
    // The explicit length 11 is needed because the literal contains NUL bytes, at which a plain
    // conversion to string would stop. This input must give the version error, distinct from the
    // I/O error for the cut file.
    std::ofstream(capture, std::ios::binary | std::ios::trunc) << std::string("\x07\0\0\0CGIC1.0", 11);
    EXPECT_EQ(cgiReadEnvironment(capture), cgiEnvironmentWrongVersion);
    unlink(capture);
}

} // namespace

// multipart/form-data bodies: a bounded input stream with a put-back ring, boundary search,
// part headers, and file parts spooled to temporary files.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi_internal.hpp"

namespace {

constexpr size_t kRingSize = 1024;
constexpr size_t kHeaderTextMax = 1023;

// The body as a stream: never reads past the content length; bytes put back are read again
// first, in their original order.
struct mpStream {
    std::array<char, kRingSize> ring{};
    size_t readPos = 0;
    size_t held = 0;
    int64_t fromInput = 0; // bytes taken from standard input
    int64_t offset = 0;    // body bytes consumed so far

    int get()
    {
        if (held > 0) {
            char c = ring[readPos];
            readPos = (readPos + 1) % kRingSize;
            --held;
            ++offset;
            return static_cast<unsigned char>(c);
        }
        if (fromInput >= cgiContentLength)
            return -1;
        int c = getc_unlocked(cgiIn);
        if (c == EOF)
            return -1;
        ++fromInput;
        ++offset;
        return c;
    }

    // Reads up to len bytes; -1 when len is positive and nothing came.
    int read(char *buf, int len)
    {
        int got = 0;
        while (got < len) {
            int c = get();
            if (c < 0)
                break;
            buf[got++] = static_cast<char>(c);
        }
        return (len > 0 && got == 0) ? -1 : got;
    }

    bool putBack(const char *data, size_t len)
    {
        if (len > kRingSize - held)
            return false;
        readPos = (readPos + kRingSize - len) % kRingSize;
        for (size_t i = 0; i < len; ++i)
            ring[(readPos + i) % kRingSize] = data[i];
        held += len;
        offset -= static_cast<int64_t>(len);
        return true;
    }
};

// Where a part's body goes: a file, a capped memory buffer, or nowhere.
struct Sink {
    FILE *file = nullptr;
    std::string *memory = nullptr;
    int64_t length = 0;
    bool overflow = false;

    void put(char c)
    {
        ++length;
        if (file) {
            putc_unlocked(c, file);
        } else if (memory) {
            if (memory->size() >= FWSTAGE_FIELD_MAX) {
                overflow = true;
                return;
            }
            memory->push_back(c);
        }
    }
};

cgiParseResultType afterNextBoundary(mpStream &mp, Sink &out, bool first)
{
    std::string search = first ? "--" : "\r\n--";
    search += cgiMultipartBoundary;
    size_t matched = 0;
    std::array<char, FWSTAGE_BOUNDARY_MAX + 8> back{};
    for (;;) {
        int c = mp.get();
        if (c < 0)
            return cgiParseIO;
        if (static_cast<char>(c) == search[matched]) {
            if (++matched == search.size())
                break;
            continue;
        }
        if (matched > 0) {
            // Emit the first byte of the partial match, and search again from the next one.
            out.put(search[0]);
            std::memcpy(back.data(), search.data() + 1, matched - 1);
            back[matched - 1] = static_cast<char>(c);
            if (!mp.putBack(back.data(), matched))
                return cgiParseIO;
            matched = 0;
        } else {
            out.put(static_cast<char>(c));
        }
        if (out.overflow)
            return cgiParseMemory;
    }
    if (out.overflow)
        return cgiParseMemory;
    char two[2];
    if (mp.read(two, 2) < 2)
        return cgiParseIO;
    if (!(two[0] == '\r' && two[1] == '\n') && two[0] == '-')
        mp.putBack(two, 2);
    return cgiParseSuccess;
}

// One header line; name empty or value empty ends the headers.
void readHeaderLine(mpStream &mp, std::string &name, std::string &value)
{
    name.clear();
    value.clear();
    int c;
    for (;;) {
        c = mp.get();
        if (c < 0)
            return;
        if (c == ':')
            break;
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                int d = mp.get();
                if (d >= 0 && d != '\n') {
                    char dc = static_cast<char>(d);
                    mp.putBack(&dc, 1);
                }
            }
            return;
        }
        if (c == ' ' || c == '\t')
            continue;
        if (name.size() < kHeaderTextMax)
            name.push_back(static_cast<char>(c));
    }
    do
        c = mp.get();
    while (c == ' ' || c == '\t');
    while (c >= 0 && c != '\r' && c != '\n') {
        if (value.size() < kHeaderTextMax)
            value.push_back(static_cast<char>(c));
        c = mp.get();
    }
    if (c == '\r') {
        int d = mp.get();
        if (d >= 0 && d != '\n') {
            char dc = static_cast<char>(d);
            mp.putBack(&dc, 1);
        }
    }
}

bool alnum(unsigned char c)
{
    return std::isalnum(c) != 0;
}

// Main value (up to ';', quotes removed) and the "name" and "filename" parameters.
void parseDisposition(const std::string &v, std::string &main, std::string &name, std::string &fileName)
{
    kvo_cursor_t c;
    kvo_cursor_init(&c, v.data(), v.size());
    for (char ch : fwstage::header_main_value(&c))
        if (ch != '"')
            main.push_back(ch);
    static const fwstage::ParamSyntax kSyntax{alnum, "", false, kHeaderTextMax};
    std::string param, text;
    while (fwstage::header_next_param(&c, kSyntax, param, text)) {
        if (cgiStrEqNc(param.c_str(), "name"))
            name = text;
        else if (cgiStrEqNc(param.c_str(), "filename"))
            fileName = text;
    }
}

// Creates a private temporary file for a file part; its path goes to path.
FILE *getTempFileName(std::string &path)
{
    path = std::string(fwstage::kTempDir) + "/" + fwstage::kTempPrefix + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        path.clear();
        return nullptr;
    }
    FILE *f = nullptr;
    int lock = -1;
    if (fchmod(fd, 0600) == 0 && flock(fd, LOCK_EX) == 0)
        lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock >= 0 && fwstage::hold_spool_lock(lock))
        f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path.c_str());
        path.clear();
    }
    return f;
}

// A file part's temporary file; deleted unless its entry took it over.
struct TempFile {
    FILE *file = nullptr;
    std::string path;
    bool keep = false;
    ~TempFile()
    {
        if (file)
            std::fclose(file);
        if (!keep && !path.empty())
            unlink(path.c_str());
    }
};

cgiParseResultType parseBody()
{
    mpStream mp;
    Sink skip;
    cgiParseResultType r = afterNextBoundary(mp, skip, true);
    if (r == cgiParseIO)
        return cgiParseSuccess; // no boundary at all: an empty submission
    if (r != cgiParseSuccess)
        return r;
    std::string hname, hvalue;
    for (;;) {
        char two[2];
        int got = mp.read(two, 2);
        if (got < 2 || (two[0] == '-' && two[1] == '-'))
            return cgiParseSuccess;
        mp.putBack(two, 2);

        std::string disposition, name, fileName, contentType;
        for (;;) {
            readHeaderLine(mp, hname, hvalue);
            if (hname.empty() || hvalue.empty())
                break;
            if (cgiStrEqNc(hname.c_str(), "Content-Disposition")) {
                disposition.clear();
                parseDisposition(hvalue, disposition, name, fileName);
            } else if (cgiStrEqNc(hname.c_str(), "Content-Type")) {
                contentType = hvalue.substr(0, hvalue.find(';'));
            }
        }
        if (!cgiStrEqNc(disposition.c_str(), "form-data")) {
            Sink discard;
            r = afterNextBoundary(mp, discard, false);
            if (r != cgiParseSuccess)
                return r;
            continue;
        }
        if (!fileName.empty()) {
            TempFile tmp;
            tmp.file = getTempFileName(tmp.path);
            if (!tmp.file)
                return cgiParseIO;
            Sink out;
            out.file = tmp.file;
            r = afterNextBoundary(mp, out, false);
            bool writeFailed = std::ferror(tmp.file) != 0;
            if (std::fclose(tmp.file) != 0)
                writeFailed = true;
            tmp.file = nullptr;
            if (r == cgiParseSuccess && writeFailed)
                r = cgiParseIO;
            if (r != cgiParseSuccess)
                return r;
            if (!fwstage::append_entry(name, "", static_cast<int32_t>(out.length), fileName, contentType,
                                       tmp.path))
                return cgiParseMemory;
            tmp.keep = true;
        } else {
            std::string body;
            Sink out;
            out.memory = &body;
            r = afterNextBoundary(mp, out, false);
            if (r != cgiParseSuccess)
                return r;
            if (!fwstage::append_entry(name, body, static_cast<int32_t>(body.size()), fileName, contentType,
                                       ""))
                return cgiParseMemory;
        }
    }
}

} // namespace

extern "C" cgiParseResultType cgiParsePostMultipartInput(void)
{
    if (cgiContentLength <= 0)
        return cgiParseSuccess;
    // A longer boundary than RFC 2046 allows could not be matched within the put-back ring.
    if (std::strlen(cgiMultipartBoundary) > FWSTAGE_BOUNDARY_MAX)
        return cgiParseIO;
    try {
        return parseBody();
    } catch (const std::bad_alloc &) {
        return cgiParseMemory;
    }
}

namespace fwstage {
// Shared with the capture reader, which recreates file parts.
FILE *create_temp_file(std::string &path)
{
    return getTempFileName(path);
}
} // namespace fwstage

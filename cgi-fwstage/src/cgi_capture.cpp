// Capture files: the whole request (environment, length and entries with their files) saved to
// and restored from a file, for replaying a request. Integers are 4 bytes in host order,
// strings a length and their bytes.
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cgi_internal.hpp"

namespace {

// Saves the current request to a file and loads such a file back in place of a live request, so
// the form accessors find the same entries again. Writer and reader must agree field by field:
// version, environment strings, content type, boundary, content length, then the entries, each
// preceded by a 1, and a closing 0. read_all checks the whole header before it drops the current
// entries, and sets the environment globals only once the last entry is in. Entries appended
// before a failure stay in the list until cgiFreeResources.
constexpr const char *kVersion = "CGIC2.0";

// The order of the slots is part of the file format, since the strings are stored without names.
// The null in the last place ends the loops over the 19 real slots.
std::array<char **, 20> env_slots()
{
    return {&cgiServerSoftware, &cgiServerName, &cgiGatewayInterface, &cgiServerProtocol, &cgiServerPort,
            &cgiRequestMethod,  &cgiPathInfo,   &cgiPathTranslated,   &cgiScriptName,     &cgiQueryString,
            &cgiRemoteHost,     &cgiRemoteAddr, &cgiAuthType,         &cgiRemoteUser,     &cgiRemoteIdent,
            &cgiAccept,         &cgiUserAgent,  &cgiReferrer,         &cgiCookie,         nullptr};
}

bool cgiWriteInt(FILE *out, int32_t v)
{
    return std::fwrite(&v, sizeof v, 1, out) == 1;
}

bool cgiWriteString(FILE *out, const char *s, size_t len)
{
    // The length is stored in a signed 4-byte field, so anything larger is refused before a byte
    // is written.
    if (len > INT32_MAX || !cgiWriteInt(out, static_cast<int32_t>(len)))
        return false;
    // An empty vector may have a null data pointer, so fwrite is not called for zero bytes.
    return len == 0 || std::fwrite(s, 1, len, out) == len;
}

bool cgiWriteString(FILE *out, const char *s)
{
    return cgiWriteString(out, s, std::strlen(s));
}

bool write_file_contents(FILE *out, const char *path)
{
    FILE *in = std::fopen(path, "rb");
    if (!in)
        return false;
    // The whole file is collected first because its length has to be written ahead of its bytes.
    std::vector<char> data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    bool ok = !std::ferror(in);
    std::fclose(in);
    return ok && cgiWriteString(out, data.data(), data.size());
}

// Reads never go beyond what the file holds, whatever a length field claims.
struct Reader {
    FILE *in;
    // Bytes of the file not yet consumed; each successful read lowers it.
    int64_t remaining;

    bool cgiReadInt(int32_t &v)
    {
        if (remaining < static_cast<int64_t>(sizeof v) || std::fread(&v, sizeof v, 1, in) != 1)
            return false;
        remaining -= sizeof v;
        return true;
    }

    bool cgiReadString(std::string &s)
    {
        int32_t len;
        // Checked before the resize, so a damaged length cannot cause a huge allocation. With 20
        // bytes left, the length field takes 4, and a claimed length of 17 is refused because only
        // 16 remain.
        if (!cgiReadInt(len) || len < 0 || len > remaining)
            return false;
        s.resize(static_cast<size_t>(len));
        if (len > 0 && std::fread(s.data(), 1, s.size(), in) != s.size())
            return false;
        remaining -= len;
        return true;
    }
};

// Restored environment strings live here.
std::vector<std::string> g_restored;

cgiEnvironmentResultType read_all(Reader &r)
{
    std::string version;
    if (!r.cgiReadString(version))
        return cgiEnvironmentIO;
    if (version != kVersion)
        return cgiEnvironmentWrongVersion;
    std::vector<std::string> env;
    auto slots = env_slots();
    for (char **slot : slots) {
        if (!slot)
            break;
        env.emplace_back();
        if (!r.cgiReadString(env.back()))
            return cgiEnvironmentIO;
    }
    std::string contentType, boundary;
    int32_t length;
    if (!r.cgiReadString(contentType) || !r.cgiReadString(boundary) || !r.cgiReadInt(length))
        return cgiEnvironmentIO;
    // Equal size is refused too, because the copies below include the terminating zero.
    if (contentType.size() >= sizeof cgiContentType || boundary.size() >= sizeof cgiMultipartBoundary)
        return cgiEnvironmentIO;

    // Must come after the header checks and before the first append: it deletes the old entries
    // with their temporary files, and the loop then builds a fresh list.
    cgiFreeResources();
    for (;;) {
        int32_t more;
        if (!r.cgiReadInt(more))
            return cgiEnvironmentIO;
        if (!more)
            break;
        std::string attr, value, fileName, type, contents;
        int32_t valueLength, hasFile;
        if (!r.cgiReadString(attr) || !r.cgiReadString(value) || !r.cgiReadString(fileName) ||
            !r.cgiReadString(type) || !r.cgiReadInt(valueLength) || !r.cgiReadInt(hasFile))
            return cgiEnvironmentIO;
        std::string path;
        if (hasFile) {
            if (!r.cgiReadString(contents))
                return cgiEnvironmentIO;
            FILE *f = fwstage::create_temp_file(path);
            if (!f)
                return cgiEnvironmentIO;
            bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
            // Buffered data may reach the disk only here, so a full disk can show up in fclose
            // although fwrite succeeded.
            if (std::fclose(f) != 0)
                ok = false;
            if (!ok) {
                unlink(path.c_str());
                return cgiEnvironmentIO;
            }
            // The stored length is read only to keep the position in the file; the real size of
            // the restored data replaces it.
            valueLength = static_cast<int32_t>(contents.size());
        } else {
            valueLength = static_cast<int32_t>(value.size());
        }
        // On success the entry takes over the temporary file, which cgiFreeResources deletes
        // later. On failure nobody owns it, so it is removed here.
        if (!fwstage::append_entry(attr, value, valueLength, fileName, type, path)) {
            if (!path.empty())
                unlink(path.c_str());
            return cgiEnvironmentMemory;
        }
    }
    // The globals point into these strings, so g_restored must not change until another restore
    // sets every slot again.
    g_restored = std::move(env);
    for (size_t i = 0; i < g_restored.size(); ++i)
        *slots[i] = g_restored[i].data();
    std::memcpy(cgiContentType, contentType.c_str(), contentType.size() + 1);
    std::memcpy(cgiMultipartBoundary, boundary.c_str(), boundary.size() + 1);
    cgiContentLength = length < 0 ? 0 : length;
    cgiRestored = 1;
    return cgiEnvironmentSuccess;
}

} // namespace

extern "C" cgiEnvironmentResultType cgiWriteEnvironment(const char *path)
{
    FILE *out = std::fopen(path, "wb");
    if (!out)
        return cgiEnvironmentIO;
    bool ok = cgiWriteString(out, kVersion);
    for (char **slot : env_slots()) {
        if (!slot)
            break;
        // An unset variable is stored as an empty string, so that the ones after it keep their
        // places.
        ok = ok && cgiWriteString(out, *slot ? *slot : "");
    }
    ok = ok && cgiWriteString(out, cgiContentType) && cgiWriteString(out, cgiMultipartBoundary) &&
         cgiWriteInt(out, cgiContentLength);
    for (cgiFormEntry *e = cgiFormEntryFirst; ok && e; e = e->next) {
        // A temporary file name marks a file part. Its value is written as empty, and its contents
        // follow the hasFile flag.
        bool isFile = e->tfileName[0] != '\0';
        size_t valueLength = isFile ? 0 : static_cast<size_t>(e->valueLength);
        ok = cgiWriteInt(out, 1) && cgiWriteString(out, e->attr) &&
             cgiWriteString(out, e->value, valueLength) && cgiWriteString(out, e->fileName) &&
             cgiWriteString(out, e->contentType) && cgiWriteInt(out, e->valueLength) &&
             cgiWriteInt(out, isFile ? 1 : 0) && (!isFile || write_file_contents(out, e->tfileName));
    }
    ok = ok && cgiWriteInt(out, 0);
    if (std::fclose(out) != 0)
        ok = false;
    if (!ok) {
        // A capture cut short is removed rather than left behind for a later replay.
        unlink(path);
        return cgiEnvironmentIO;
    }
    return cgiEnvironmentSuccess;
}

extern "C" cgiEnvironmentResultType cgiReadEnvironment(const char *path)
{
    FILE *in = std::fopen(path, "rb");
    if (!in)
        return cgiEnvironmentIO;
    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        std::fclose(in);
        return cgiEnvironmentIO;
    }
    Reader r{in, static_cast<int64_t>(st.st_size)};
    cgiEnvironmentResultType result;
    // Memory exhaustion is turned into a result here, so that no exception leaves a C function and
    // the file is still closed below.
    try {
        result = read_all(r);
    } catch (const std::bad_alloc &) {
        result = cgiEnvironmentMemory;
    }
    std::fclose(in);
    return result;
}

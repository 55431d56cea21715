// The list of form entries: appending, searching and freeing.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "cgi_internal.hpp"

extern "C" {
// Keeps the form entries in a singly linked list in order of arrival. Each entry owns copies of
// its strings, and cgiFreeResources releases the entries, their temporary files and the lock
// descriptors together. Searches share one position and one name, so only one search can be under
// way at a time, and cgiFormEntryFindFirst has to start it before cgiFormEntryFindNext can
// continue it.
cgiFormEntry *cgiFormEntryFirst;
}

namespace {

cgiFormEntry *g_findPos;
// Last entry of the list (for the head g_tailOf), so that appending stays constant-time.
cgiFormEntry *g_tail;
cgiFormEntry *g_tailOf;
// Borrowed from the caller, so the name must stay valid until the search is over.
const char *g_findName;
// Descriptors holding the locks of this request's temporary form files.
std::vector<int> g_spoolLocks;

char *dup(std::string_view s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p) {
        if (!s.empty())
            std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
    }
    return p;
}

void free_entry(cgiFormEntry *e)
{
    std::free(e->attr);
    std::free(e->value);
    std::free(e->fileName);
    std::free(e->contentType);
    std::free(e->tfileName);
    std::free(e);
}

} // namespace

namespace fwstage {

bool hold_spool_lock(int fd)
{
    try {
        g_spoolLocks.push_back(fd);
        return true;
    } catch (const std::bad_alloc &) {
        close(fd);
        return false;
    }
}

bool append_entry(std::string_view attr, std::string_view value, int32_t valueLength,
                  std::string_view fileName, std::string_view contentType, std::string_view tfileName)
{
    // Zeroed memory leaves unset pointers null, which free accepts, so free_entry also works on an
    // entry whose copies failed halfway.
    auto *e = static_cast<cgiFormEntry *>(std::calloc(1, sizeof(cgiFormEntry)));
    if (!e)
        return false;
    e->attr = dup(attr);
    e->value = dup(value);
    e->fileName = dup(fileName);
    e->contentType = dup(contentType);
    e->tfileName = dup(tfileName);
    e->valueLength = valueLength;
    if (!e->attr || !e->value || !e->fileName || !e->contentType || !e->tfileName) {
        free_entry(e);
        return false;
    }
    if (!cgiFormEntryFirst) {
        cgiFormEntryFirst = e;
    } else {
        // The head is a public global that other code can replace. If it no longer matches
        // g_tailOf, the remembered tail is dropped and the end is found again from the head.
        if (!g_tail || g_tailOf != cgiFormEntryFirst)
            g_tail = cgiFormEntryFirst;
        while (g_tail->next)
            g_tail = g_tail->next;
        g_tail->next = e;
    }
    g_tail = e;
    g_tailOf = cgiFormEntryFirst;
    return true;
}

} // namespace fwstage

extern "C" cgiFormEntry *cgiFormEntryFindNext(void)
{
    while (g_findPos) {
        cgiFormEntry *e = g_findPos;
        // Moved on before returning, so the next call resumes behind the match.
        g_findPos = e->next;
        if (std::strcmp(e->attr, g_findName) == 0)
            return e;
    }
    return nullptr;
}

extern "C" cgiFormEntry *cgiFormEntryFindFirst(const char *name)
{
    g_findName = name;
    g_findPos = cgiFormEntryFirst;
    return cgiFormEntryFindNext();
}

extern "C" void cgiFreeResources(void)
{
    cgiFormEntry *e = cgiFormEntryFirst;
    while (e) {
        cgiFormEntry *next = e->next;
        if (e->tfileName[0] != '\0')
            unlink(e->tfileName);
        free_entry(e);
        e = next;
    }
    cgiFormEntryFirst = nullptr;
    // Without this, a later cgiFormEntryFindNext would follow a freed entry.
    g_findPos = nullptr;
    g_tail = g_tailOf = nullptr;
    // Unlocked only once deleted, so no other request takes them for stale meanwhile.
    for (int fd : g_spoolLocks)
        close(fd);
    g_spoolLocks.clear();
}

extern "C" int getTempFileFullName(char *buffer)
{
    // This starts a new search and so ends one already running. A plain text field named "file"
    // also returns 1, with an empty path.
    cgiFormEntry *e = cgiFormEntryFindFirst("file");
    if (!e)
        return 0;
    std::strcpy(buffer, e->tfileName); // always "/tmp/cgicfw" and 6 characters, or empty
    return 1;
}

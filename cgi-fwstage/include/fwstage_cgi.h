/* Request layer of the fwstage CGI program: CGI environment, query string, URL-encoded and
 * multipart form bodies, and the form accessors.
 *
 * Error convention. Nothing here logs: standard output is the reply and the web server owns
 * standard error. Parsers return cgiParseResultType and accessors cgiFormResultType; the upload
 * flow (fwstage_upload.h) turns every failure into its one JSON reply, and its few int results
 * (CheckNameHaveIllegal, upload_get_fwtype) keep the values their callers test. The multipart
 * body is read as a stream bounded by the content length, with a put-back ring for the boundary
 * search; the texts taken from it (part headers, the content type) are parsed through the
 * platform's bounded cursor (kvo_cursor.h). */
#ifndef FWSTAGE_CGI_H
#define FWSTAGE_CGI_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest multipart boundary accepted (RFC 2046). */
#define FWSTAGE_BOUNDARY_MAX 70
/* Cap on a form value held in memory (non-file parts, URL-encoded bodies). */
#define FWSTAGE_FIELD_MAX 65536
/* Size of the content type and boundary buffers. */
#define FWSTAGE_CONTENT_TYPE_SIZE 1024

typedef enum {
    cgiFormSuccess = 0,
    cgiFormTruncated = 1,
    cgiFormBadType = 2,
    cgiFormEmpty = 3,
    cgiFormNotFound = 4,
    cgiFormConstrained = 5,
    cgiFormNoSuchChoice = 6,
    cgiFormMemory = 7,
    cgiFormNoFileName = 8,
    cgiFormNoContentType = 9,
    cgiFormNotAFile = 10,
    cgiFormOpenFailed = 11,
    cgiFormIO = 12,
    cgiFormEOF = 13
} cgiFormResultType;

typedef enum {
    cgiParseSuccess = 0,
    cgiParseMemory = 1,
    cgiParseIO = 2
} cgiParseResultType;

typedef enum {
    cgiEnvironmentIO = 0,
    cgiEnvironmentMemory = 1,
    cgiEnvironmentSuccess = 2,
    cgiEnvironmentWrongVersion = 3
} cgiEnvironmentResultType;

/* One form field; all strings are owned by the entry. */
typedef struct cgiFormEntryStruct {
    char *attr;
    char *value;
    int32_t valueLength;
    char *fileName;
    char *contentType;
    char *tfileName;
    struct cgiFormEntryStruct *next;
} cgiFormEntry;

/* An uploaded file opened for reading. */
typedef struct cgiFileStruct {
    FILE *in;
} cgiFile;
typedef cgiFile *cgiFilePtr;

extern cgiFormEntry *cgiFormEntryFirst;

extern char *cgiServerSoftware;
extern char *cgiServerName;
extern char *cgiGatewayInterface;
extern char *cgiServerProtocol;
extern char *cgiServerPort;
extern char *cgiRequestMethod;
extern char *cgiPathInfo;
extern char *cgiPathTranslated;
extern char *cgiScriptName;
extern char *cgiQueryString;
extern char *cgiRemoteHost;
extern char *cgiRemoteAddr;
extern char *cgiAuthType;
extern char *cgiRemoteUser;
extern char *cgiRemoteIdent;
extern char *cgiAccept;
extern char *cgiUserAgent;
extern char *cgiReferrer;
extern char *cgiCookie;
extern char cgiContentType[FWSTAGE_CONTENT_TYPE_SIZE];
extern char cgiMultipartBoundary[FWSTAGE_CONTENT_TYPE_SIZE];
extern int32_t cgiContentLength;

extern FILE *cgiIn;
extern FILE *cgiOut;
extern int32_t cgiRestored;

extern int32_t cgiCurrentPack;
extern int32_t cgiTotalPack;

extern int32_t cgiHexValue[256];

/* Whole request: prepare the staging directories, read the environment, parse query and body,
 * run cgiMain. Returns the process exit status. */
int fwstage_request_run(void);
/* Fill cgiHexValue and read the CGI environment (content type, boundary, length, headers). */
void fwstage_load_environment(void);

/* Parsers. data need not be terminated; length is its size. */
cgiParseResultType cgiParseURLInput(const char *data, int32_t length);
cgiParseResultType cgiParseFormInput(const char *data, int32_t length);
cgiParseResultType cgiParsePostFormInput(void);
cgiParseResultType cgiParseGetFormInput(void);
cgiParseResultType cgiParsePostMultipartInput(void);

/* Accessors used by the upload flow. */
cgiFormResultType cgiFormFileName(const char *name, char *result, int32_t space);
cgiFormResultType cgiFormFileOpen(const char *name, cgiFilePtr *file);
cgiFormResultType cgiFormFileClose(cgiFilePtr file);
int getTempFileFullName(char *buffer);
void cgiHeaderContentType(const char *type);
void cgiHeaderStatus(int32_t status, const char *message);
cgiFormEntry *cgiFormEntryFindFirst(const char *name);
cgiFormEntry *cgiFormEntryFindNext(void);
int cgiStrEqNc(const char *a, const char *b);
int cgiStrBeginsNc(const char *s, const char *prefix);
void cgiFreeResources(void);

/* The wider form API. */
cgiFormResultType cgiFormString(const char *name, char *result, int32_t max);
cgiFormResultType cgiFormStringNoNewlines(const char *name, char *result, int32_t max);
cgiFormResultType cgiFormStringSpaceNeeded(const char *name, int32_t *length);
cgiFormResultType cgiFormStringMultiple(const char *name, char ***strings);
void cgiStringArrayFree(char **strings);
cgiFormResultType cgiFormInteger(const char *name, int32_t *result, int32_t defaultV);
cgiFormResultType cgiFormIntegerBounded(const char *name, int32_t *result, int32_t min, int32_t max,
                                        int32_t defaultV);
cgiFormResultType cgiFormDouble(const char *name, double *result, double defaultV);
cgiFormResultType cgiFormDoubleBounded(const char *name, double *result, double min, double max,
                                       double defaultV);
cgiFormResultType cgiFormSelectSingle(const char *name, const char **choices, int32_t choicesTotal,
                                      int32_t *result, int32_t defaultV);
cgiFormResultType cgiFormRadio(const char *name, const char **choices, int32_t choicesTotal, int32_t *result,
                               int32_t defaultV);
cgiFormResultType cgiFormSelectMultiple(const char *name, const char **choices, int32_t choicesTotal,
                                        int32_t *result, int32_t *invalid);
cgiFormResultType cgiFormCheckboxMultiple(const char *name, const char **choices, int32_t choicesTotal,
                                          int32_t *result, int32_t *invalid);
cgiFormResultType cgiFormCheckboxSingle(const char *name);
cgiFormResultType cgiFormFileContentType(const char *name, char *result, int32_t max);
cgiFormResultType cgiFormFileSize(const char *name, int32_t *size);
cgiFormResultType cgiFormFileRead(cgiFilePtr file, char *buffer, int32_t bufferSize, int32_t *got);
cgiFormResultType cgiFormEntries(char ***strings);
cgiFormResultType cgiCookies(char ***strings);
cgiFormResultType cgiCookieString(const char *name, char *result, int32_t max);
cgiFormResultType cgiCookieInteger(const char *name, int32_t *result, int32_t defaultV);
void cgiHeaderCookieSetString(const char *name, const char *value, int32_t secondsToLive, const char *path,
                              const char *domain);
void cgiHeaderCookieSetInteger(const char *name, int32_t value, int32_t secondsToLive, const char *path,
                               const char *domain);
void cgiHeaderLocation(const char *url);
cgiFormResultType cgiHtmlEscape(const char *s);
cgiFormResultType cgiHtmlEscapeData(const char *data, int32_t len);
cgiFormResultType cgiValueEscape(const char *s);
cgiFormResultType cgiValueEscapeData(const char *data, int32_t len);
cgiEnvironmentResultType cgiWriteEnvironment(const char *path);
cgiEnvironmentResultType cgiReadEnvironment(const char *path);
const char *cgiFirstNonspaceChar(const char *s);

#ifdef __cplusplus
}
#endif

#endif

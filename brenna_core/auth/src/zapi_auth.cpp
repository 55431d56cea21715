// The login client: its states, the one request at a time on libcurl's multi interface, and the
// event-loop glue that drives it.
#include "zapi_auth.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "TlsVerify.h"
#include "tls_verify.h"
#include "zapi_auth_internal.h"
#include "zapi_auth_replies.h"

namespace {

// Built-in authority of domain managers; a deployment replaces it with zapi_auth__set_builtin_ca.
constexpr const char kBuiltinCaPem[] = "-----BEGIN CERTIFICATE-----\n"
                                       "MIIDYzCCAkugAwIBAgIUImXpB1iRtb0o1YQmnG6huabYiTUwDQYJKoZIhvcNAQEL\n"
                                       "BQAwOTEOMAwGA1UECgwFVGFydm8xJzAlBgNVBAMMHlRhcnZvIERvbWFpbiBNYW5h\n"
                                       "Z2VyIEF1dGhvcml0eTAeFw0yNjEyMTcwMzAwMTRaFw00NjEyMTIwMzAwMTRaMDkx\n"
                                       "DjAMBgNVBAoMBVRhcnZvMScwJQYDVQQDDB5UYXJ2byBEb21haW4gTWFuYWdlciBB\n"
                                       "dXRob3JpdHkwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDSAYcuXfkQ\n"
                                       "yG0wXx9OKHauBC0aXHv07yPGlz2mqHtXrfnE1CxpnWFJXw9+/zUihmYGEiYbqW5G\n"
                                       "2/Di7dfz5Y3+7g7Rekg4E6h+UzR0zi+sas/npKZib/B18iAJsN2XTIADIGCmczOG\n"
                                       "DgIbfJwmOe31QsIL5NsMHjBmFQliGrvdgr4jEMm9hrQJcQlTVhFyYb+nllcReua1\n"
                                       "/OnMCKzTdFsS6s+dXBTBOKVcp3ggtk19qdUaTe/ZiKG+TfsbUmKsjzdNwJC3+Bxz\n"
                                       "CzdszsnauI0xux7DuLH+QoXi66pm3fK4h7fUkZzuiGNZcadwlJpfY4Yn72Mk/g0V\n"
                                       "PQaLl+vT0ncxAgMBAAGjYzBhMB0GA1UdDgQWBBRp1h4NgsSIRADr9uwZVoS1cWcV\n"
                                       "rzAfBgNVHSMEGDAWgBRp1h4NgsSIRADr9uwZVoS1cWcVrzAPBgNVHRMBAf8EBTAD\n"
                                       "AQH/MA4GA1UdDwEB/wQEAwIBBjANBgkqhkiG9w0BAQsFAAOCAQEAnq1bq1lCvzoq\n"
                                       "LiF7yvSPqDj6C7Kuu6NbLoQuK+JJqIj3hWibmIjIvTYNlmFlQ2Jm8vC8r5Kgmqu5\n"
                                       "1/YWRbGUeUIqSGnjWRI1zNU/mt8LS000wGv5WxAzbT91QMcr4v4fNeFdXAG6iNBP\n"
                                       "xJZ+seBE4kX12hcL7TdOcn0/vYXDzwdk39Gzg8PIQ+Qimdmr+vtl/q6j3vX4pSHa\n"
                                       "ZY+ze1cmxZlPNIAaA1FRFZGiO0ycR5tbpyqkUnsbKXObXmAb37BPx7jc1NYSS9JB\n"
                                       "Kw0bOHktMGwXxE2QranMyeS+AqFob2Hr5LaKXZDUl75LHq77vf1+hv9OAYkEDLbb\n"
                                       "wsUHOT+HAg==\n"
                                       "-----END CERTIFICATE-----\n";

// Eight characters of "sha256//" plus the 44 Base64 characters of a 32-byte SHA-256 digest: 8 + 44
// = 52. zapi_auth__set_v1_identity rejects text of another length.
constexpr size_t kPinnedKeyTextLength = 52;
// While curl has no descriptor (name resolution), the transfer is looked at this often.
constexpr long kNoDescriptorPollMs = 100;
// Every request is bounded: the TCP and TLS connect, and the whole transfer.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kTransferTimeoutMs = 20000;

using Tarvo::TlsVerify::CertStack;

// Every certificate of a PEM text; none when the text holds none or a block is damaged.
CertStack load_pem_certs(const char *pem)
{
    // A length of -1 makes OpenSSL measure the text up to its NUL. The BIO reads the caller's
    // memory without copying it, so pem has to outlive this function.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, -1), &BIO_free);
    CertStack certs(sk_X509_new_null());
    if (!bio || !certs)
        return nullptr;
    // The verdict below rests on the newest entry of OpenSSL's per-thread error queue, so entries
    // left by earlier calls have to go first.
    ERR_clear_error();
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // A successful push hands the certificate over to the stack. After a failed one it still
        // belongs to this loop and has to be freed here.
        if (!sk_X509_push(certs.get(), cert)) {
            X509_free(cert);
            return nullptr;
        }
    }
    const unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    // The read loop ends with an error in the normal case too: PEM_R_NO_START_LINE says that no
    // further block begins. Another reason means a block began but could not be read. Two good
    // certificates followed by a truncated third therefore yield nullptr, not a stack of two.
    const bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
    if (sk_X509_num(certs.get()) == 0 || !clean_end)
        return nullptr;
    return certs;
}

// Slot number under which a client is attached to an SSL_CTX, so that ssl_verify_callback, which
// gets no user pointer, can find it. It is allocated on first use and shared by all clients. A
// failed allocation leaves -1 for the life of the process, and ssl_ctx_callback then refuses the
// connection.
int client_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A stack of certificates owned elsewhere: only the stack goes.
struct BorrowedStackDeleter {
    // sk_X509_pop_free would also release the certificates, which the verification in progress
    // still uses.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

// The three states in which curl handles, watches and the timer may be live. zapi_auth__process
// does nothing outside them, and the trust setters refuse to work inside them.
bool is_running(zapi_auth_state_t s)
{
    return s == ZAPI_AUTH_STATE_IDENTIFYING || s == ZAPI_AUTH_STATE_ACQUIRING_TOKEN ||
           s == ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS;
}

// The two states in which the session fields hold values from a parsed reply. The session getters
// are gated on this, because clear_session sets ports to 0 and that must not be read as an answer.
bool is_acquired(zapi_auth_state_t s)
{
    return s == ZAPI_AUTH_STATE_ACQUIRED_TOKEN || s == ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS;
}

// The pinned-key text of a certificate with the length get_x509_fingerprint reports for it. The
// two do not have to agree: the text has 52 characters while the length handed out is 45, so
// reported_len must not be used to measure text.
struct Fingerprint {
    std::string text;
    unsigned reported_len = 0;
};

// What a finished transfer left behind, taken before its handles go.
struct Outcome {
    // Stays false when curl posted no completion message for the transfer, for example after
    // curl_multi_perform itself failed. result then still reads CURLE_OK and means nothing, so
    // finished has to be tested first.
    bool finished = false;
    CURLcode result = CURLE_OK;
    // Remains 0 when no HTTP response arrived, which is_http_success counts as a failure.
    long http_code = 0;
    std::string body;
    bool body_too_large = false;
    std::string primary_ip;
    std::optional<Fingerprint> presented;
};

} // namespace

// State of one client. The curl handles, descriptor sets, timer and response buffer belong to the
// running request and are released by cleanup_request. The identity group lives until reset, the
// session group and token until clear_login, and the domain manager and trust settings until they
// are replaced. The loop and curl hold raw pointers to this object, so it must not move or go away
// before cleanup_request has run.
struct zapi_auth {
    kvo_env_t *env = nullptr;
    void *context = nullptr;
    zapi_auth_state_t state = ZAPI_AUTH_STATE_IDLE;
    CURL *curl = nullptr;
    CURLM *multi_curl = nullptr;
    // Highest descriptor in the three sets below, or -1 when nothing is watched. The sets record
    // exactly what this client has registered with the loop, and unwatch relies on them to remove
    // no more than that.
    int maxfd = -1;
    fd_set fdread;
    fd_set fdwrite;
    fd_set fdexcep;
    kvo_timer_event_t *timer = nullptr; // static: armed while a request runs
    // Response body collected so far by write_body, at most ZAPI_AUTH_MAX_RESPONSE_SIZE bytes.
    std::string data;
    bool data_too_large = false;
    // Scheme, host and port part of the URL, built by identify and reused by login and endpoints,
    // so all three talk to the same address.
    std::string uri_base;
    // Set by the first successful run of ssl_verify_callback after identify put it to NONE. Later
    // connections for login and endpoints leave it alone.
    zapi_auth__verify_source_t verify_source = ZAPI_AUTH_VERIFY_SOURCE_NONE;
    // Pinned-key text recorded by identify. It is handed to curl as the pin for the login and
    // endpoints requests.
    std::string identity;
    unsigned identity_len = 0;
    bool has_host = false;
    std::string dm_hostname;
    uint16_t dm_port = 0;
    bool has_graphql = false;
    std::string graphql_url;
    std::string token;
    uint16_t service_port = 0;
    // Not touched by clear_session, unlike its neighbours: endpoints_done falls back on the value
    // of an earlier session when a reply brings only defaults.
    uint16_t service_protocol_version = 0;
    uint16_t device_port = 0;
    uint16_t api_version = 0;
    zapi_auth__request_complete_cb_fn *request_complete_cb = nullptr;
    // curl writes its detailed message here. It is part of the client rather than of the request,
    // so transfer_error can still log it after finish has released the handles.
    char errorBuf[CURL_ERROR_SIZE] = {};
    std::string service_ip;
    // Second set of anchors, tried by ssl_verify_callback when the system's bundle does not accept
    // the chain.
    CertStack builtin_ca;
    std::string v1_identity = ZDMV1_0_X_FINGERPRINT;
    // The system's CA bundle, read afresh for every request and every verify callback: it stands
    // for the native store in both.
    Tarvo::TlsVerify::TrustStore trust;
    long connect_timeout_ms = kConnectTimeoutMs;
    long transfer_timeout_ms = kTransferTimeoutMs;
};

namespace {

kvo_log_t *log_of(const zapi_auth *a)
{
    return a->env ? a->env->log : nullptr;
}

// OPENSSL_cleanse is used because a plain memset before a release may be optimised away. The wipe
// comes before clear, while size still covers the bytes, and shrink_to_fit then asks for the
// buffer to be given back.
void forget_token(zapi_auth *a)
{
    // The token is a credential: its bytes do not stay behind in freed memory.
    if (!a->token.empty())
        OPENSSL_cleanse(a->token.data(), a->token.size());
    a->token.clear();
    a->token.shrink_to_fit();
}

// Takes back the loop registrations recorded in the descriptor sets, then empties the sets.
// Calling it twice does no harm: with maxfd at -1 the loop body does not run. It has to come
// before curl gets a chance to close a socket, since the system may hand the same number to an
// unrelated descriptor.
void unwatch(zapi_auth *a)
{
    static constexpr kvo_socket_event_type_t types[] = {
        KVO_SOCKET_EVENT_TYPE_READ, KVO_SOCKET_EVENT_TYPE_WRITE, KVO_SOCKET_EVENT_TYPE_EXCEPTION};
    fd_set *sets[] = {&a->fdread, &a->fdwrite, &a->fdexcep};
    for (int fd = 0; fd <= a->maxfd; ++fd) {
        for (int t = 0; t < 3; ++t) {
            if (FD_ISSET(fd, sets[t]))
                kvo_event_loop_socket_update(a->env->events, fd, types[t], nullptr, nullptr,
                                             KVO_EVENT_LOOP_UPDATE_DONT_CARE);
        }
    }
    FD_ZERO(&a->fdread);
    FD_ZERO(&a->fdwrite);
    FD_ZERO(&a->fdexcep);
    a->maxfd = -1;
}

// Releases whatever exists of a request and can be called at any stage, also with one handle
// missing after a failed init_curl or with none at all. The watches go first, while the sockets
// are still open. Then the easy handle leaves the multi handle before either is destroyed, the
// order libcurl asks for. The state is not changed; that is up to the caller.
void cleanup_request(zapi_auth *a)
{
    if (a->timer && kvo_timer_event_is_active(a->timer))
        kvo_timer_event_stop(a->timer);
    unwatch(a);
    if (a->multi_curl && a->curl)
        curl_multi_remove_handle(a->multi_curl, a->curl);
    if (a->curl)
        curl_easy_cleanup(a->curl);
    if (a->multi_curl)
        curl_multi_cleanup(a->multi_curl);
    a->curl = nullptr;
    a->multi_curl = nullptr;
    a->data = std::string();
    a->data_too_large = false;
}

// Socket and timer events both end in zapi_auth__process, which asks curl what is ready, so the
// descriptor and the event type are not needed. Causes other than FIRED are ignored. The client
// may have been deleted by its callback when process returns, so nothing may follow that call.
void socket_ready(kvo_event_cause_t cause, kvo_socket_t, kvo_socket_event_type_t, void *user)
{
    if (cause == KVO_EVENT_CAUSE_FIRED)
        zapi_auth__process(static_cast<zapi_auth *>(user));
}

void timer_fired(kvo_event_cause_t cause, kvo_timer_event_t *timer)
{
    if (cause == KVO_EVENT_CAUSE_FIRED)
        zapi_auth__process(static_cast<zapi_auth *>(kvo_timer_event_user(timer)));
}

// The next look at the transfer: curl's own time-out, bounded to a second, and much sooner while
// curl has no descriptor to wake the loop with.
void arm_timeout(zapi_auth *a, bool no_descriptors)
{
    long ms = -1;
    // curl reports -1 when it has no time-out of its own. The timer is armed even so, which keeps
    // a request moving when a watch could not be registered.
    if (curl_multi_timeout(a->multi_curl, &ms) != CURLM_OK)
        ms = -1;
    if (ms < 0)
        ms = 980;
    else if (ms > 1000)
        ms = 1000;
    // Examples without descriptors: 0 becomes 1 ms, 40 stays 40, and a missing time-out goes from
    // -1 to 980 and then to 100 ms. With descriptors, 0 stays 0 and 2500 is cut to 1000.
    if (no_descriptors)
        ms = ms < 1 ? 1 : (ms > kNoDescriptorPollMs ? kNoDescriptorPollMs : ms);
    // Split into seconds and microseconds: 980 ms gives 0 s and 980000 us, 1000 ms gives 1 s and 0
    // us.
    const kvo_utime_t delay{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    kvo_timer_event_update_single(a->timer, nullptr, &delay);
}

// Registers curl's present descriptors with the loop and arms the timer. Call it with no watches
// outstanding, that is after unwatch or for a new request, because the sets are overwritten and an
// existing registration would be refused. Even on an error the timer is armed, so a caller can
// choose between giving up, as start_request does, and carrying on, as zapi_auth__process does.
kvo_error_t watch(zapi_auth *a)
{
    // curl_multi_fdset only adds bits and does not clear the sets itself.
    FD_ZERO(&a->fdread);
    FD_ZERO(&a->fdwrite);
    FD_ZERO(&a->fdexcep);
    int maxfd = -1;
    if (curl_multi_fdset(a->multi_curl, &a->fdread, &a->fdwrite, &a->fdexcep, &maxfd) != CURLM_OK) {
        // The sets may be half filled after the failure. Left that way, unwatch would remove
        // registrations that were not made.
        FD_ZERO(&a->fdread);
        FD_ZERO(&a->fdwrite);
        FD_ZERO(&a->fdexcep);
        a->maxfd = -1;
        arm_timeout(a, true);
        return KVO_ERR_FAULT;
    }
    a->maxfd = maxfd;
    static constexpr kvo_socket_event_type_t types[] = {
        KVO_SOCKET_EVENT_TYPE_READ, KVO_SOCKET_EVENT_TYPE_WRITE, KVO_SOCKET_EVENT_TYPE_EXCEPTION};
    fd_set *sets[] = {&a->fdread, &a->fdwrite, &a->fdexcep};
    kvo_error_t result = KVO_SUCCESS;
    for (int fd = 0; fd <= maxfd; ++fd) {
        for (int t = 0; t < 3; ++t) {
            if (!FD_ISSET(fd, sets[t]))
                continue;
            const kvo_error_t err = kvo_event_loop_socket_update(a->env->events, fd, types[t], socket_ready,
                                                                 a, KVO_EVENT_LOOP_UPDATE_MUST_NOT_EXIST);
            if (err != KVO_SUCCESS) {
                // The loop goes on with the other descriptors, and the last error is what the
                // caller gets.
                FD_CLR(fd, sets[t]); // not ours to remove later
                result = err;
            }
        }
    }
    // maxfd is -1 when curl has no descriptor to offer, and the timer is then the sole source of
    // progress.
    arm_timeout(a, maxfd < 0);
    return result;
}

// curl's body callback, possibly called many times per response. Returning a number other than the
// one offered makes curl abort the transfer.
size_t write_body(char *ptr, size_t size, size_t nmemb, void *user)
{
    auto *a = static_cast<zapi_auth *>(user);
    const size_t n = size * nmemb;
    // data never exceeds the limit, so the subtraction cannot wrap. With 65000 bytes stored, 536
    // more are accepted and 537 are refused.
    if (n > ZAPI_AUTH_MAX_RESPONSE_SIZE - a->data.size()) {
        a->data_too_large = true;
        a->data = std::string();
        return n == 0 ? 1 : 0;
    }
    try {
        a->data.append(ptr, n);
    } catch (const std::bad_alloc &) {
        // The exception must not travel through curl's C code, so it becomes an aborted transfer.
        // For an empty chunk a return of 0 would mean success, hence the 1.
        a->data = std::string();
        std::fputs("Failed to allocate memory.\n", stderr);
        return n == 0 ? 1 : 0;
    }
    return n;
}

// Replaces OpenSSL's verdict, which is why the first argument is ignored. OpenSSL may call this
// several times in one handshake, and each call judges the whole chain again, not the certificate
// at the current depth. The chain has to verify against the system's anchors or the built-in ones,
// and the leaf has to name the configured host in both cases. Returning 0 ends the handshake.
int ssl_verify_callback(int, X509_STORE_CTX *ctx)
{
    using namespace Tarvo::TlsVerify;
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *a =
        ssl ? static_cast<zapi_auth *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), client_index())) : nullptr;
    X509 *leaf = X509_STORE_CTX_get0_cert(ctx);
    if (!a || !leaf) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    // The presented chain, leaf first; the certificates stay OpenSSL's.
    std::unique_ptr<STACK_OF(X509), BorrowedStackDeleter> chain(sk_X509_new_null());
    if (!chain || !sk_X509_push(chain.get(), leaf)) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    if (STACK_OF(X509) *untrusted = X509_STORE_CTX_get0_untrusted(ctx)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) {
            X509 *c = sk_X509_value(untrusted, i);
            // The untrusted list normally contains the leaf as well, which is already at the head
            // of the chain.
            if (X509_cmp(c, leaf) != 0 && !sk_X509_push(chain.get(), c)) {
                X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSPECIFIED);
                return 0;
            }
        }
    }

    zapi_auth__verify_source_t source = ZAPI_AUTH_VERIFY_SOURCE_NATIVE;
    const auto anchors = a->trust.current();
    const int native = verifyOssl(chain.get(), anchors->certs.get());
    if (native != X509_V_OK) {
        const int builtin = verifyOssl(chain.get(), a->builtin_ca.get());
        if (builtin != X509_V_OK) {
            // These codes mean that the chain simply does not lead to the built-in authority, so
            // the system store's reason says more. Another code, such as
            // X509_V_ERR_CERT_HAS_EXPIRED, is a definite finding about the chain and is stored
            // instead.
            const bool untrusted_only = builtin == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                                        builtin == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                                        builtin == X509_V_ERR_CERT_UNTRUSTED;
            X509_STORE_CTX_set_error(ctx, untrusted_only ? native : builtin);
            return 0;
        }
        source = ZAPI_AUTH_VERIFY_SOURCE_MORVESSA;
    }
    if (!verifyHostname(leaf, a->dm_hostname)) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    // The first result is kept across repeated calls and across the later connections of login and
    // endpoints.
    if (a->verify_source == ZAPI_AUTH_VERIFY_SOURCE_NONE)
        a->verify_source = source;
    // The stored error may still come from OpenSSL's own check. It ends up as the connection's
    // verify result, which curl reads after the handshake, so returning 1 alone would not be
    // enough.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

// curl calls this for a new TLS context before the handshake. It attaches the client to the
// context and installs the store and the verify callback. A result other than CURLE_OK stops the
// connection, so a context without its client attached is not used.
CURLcode ssl_ctx_callback(CURL *, void *sslctx, void *user)
{
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    auto *a = static_cast<zapi_auth *>(user);
    if (client_index() < 0 || !SSL_CTX_set_ex_data(ctx, client_index(), user))
        return CURLE_SSL_CERTPROBLEM;
    // The native store: the CA bundle as the file holds it now.
    const auto anchors = a->trust.current();
    // The set1 form takes a reference of its own, so the context and the trust store can each
    // release theirs independently.
    if (anchors->store)
        SSL_CTX_set1_cert_store(ctx, anchors->store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, ssl_verify_callback);
    return CURLE_OK;
}

// The pinned-key text of the first certificate curl reports. report: say on standard output why
// none could be made.
std::optional<Fingerprint> presented_fingerprint(CURL *curl, bool report)
{
    curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return std::nullopt;
    const char *pem = nullptr;
    // curl describes a certificate as a list of "Name:value" strings. The PEM text follows the
    // five characters of "Cert:". List and text belong to the easy handle, so this has to run
    // before cleanup_request.
    for (const curl_slist *s = info->certinfo[0]; s; s = s->next) {
        if (std::strncmp(s->data, "Cert:", 5) == 0) {
            pem = s->data + 5;
            break;
        }
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(pem ? BIO_new_mem_buf(pem, -1) : nullptr, &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    if (!cert) {
        if (report)
            std::printf("PEM_read_bio_X509 failed...\n");
        return std::nullopt;
    }
    char *text = nullptr;
    unsigned len = 0;
    if (get_x509_fingerprint(cert.get(), &text, &len) != 0) {
        if (report)
            std::printf("get_x509_fingerprint failed...\n");
        return std::nullopt;
    }
    Fingerprint fp{text, len};
    // The text was allocated by get_x509_fingerprint with the C allocator and has been copied into
    // fp by now.
    std::free(text);
    return fp;
}

// Collects the result and then releases the request. The order matters: the completion message,
// the address and the certificate list are owned by the handles and vanish with them. On return
// the client has no live request, though its state still names the running one until the caller
// changes it.
Outcome finish(zapi_auth *a, bool report_fingerprint)
{
    Outcome o;
    int left = 0;
    while (CURLMsg *m = curl_multi_info_read(a->multi_curl, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == a->curl) {
            o.finished = true;
            o.result = m->data.result;
        }
    }
    curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &o.http_code);
    const char *ip = nullptr;
    if (curl_easy_getinfo(a->curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
        o.primary_ip = ip;
    o.presented = presented_fingerprint(a->curl, report_fingerprint);
    o.body = std::move(a->data);
    o.body_too_large = a->data_too_large;
    cleanup_request(a);
    return o;
}

// Turns curl's result into the client's error code and logs failures. SUCCESS means just that the
// transfer went through: a reply with status 401 also gives SUCCESS here and is judged later by
// the reply parser. pinned says whether the request carried a pin, which makes a key mismatch
// worth logging with both identities.
zapi_auth_error_t transfer_error(zapi_auth *a, const Outcome &o, const char *fn, bool pinned)
{
    kvo_log_t *log = log_of(a);
    if (!o.finished)
        return ZAPI_AUTH_ERR_UNKNOWN;
    zapi_auth_error_t err = ZAPI_AUTH_ERR_CONNECT_ERROR;
    // Tested before the curl result, because write_body's refusal reaches curl as a write error
    // and would otherwise be reported as CONNECT_ERROR.
    if (o.body_too_large) {
        kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Response larger than %u bytes\n", fn,
                ZAPI_AUTH_MAX_RESPONSE_SIZE);
        err = ZAPI_AUTH_ERR_MALFORMED_RESPONSE;
    } else {
        switch (o.result) {
        case CURLE_OK:
            return ZAPI_AUTH_ERR_SUCCESS;
        case CURLE_COULDNT_CONNECT:
            err = ZAPI_AUTH_ERR_COULDNT_CONNECT;
            break;
        case CURLE_SSL_CONNECT_ERROR:
            err = ZAPI_AUTH_ERR_SSL_ERROR;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            err = ZAPI_AUTH_ERR_SSL_CACERT;
            break;
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            if (pinned) {
                kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Fingerprint mismatch: expected %s, got %s\n", fn,
                        a->identity.c_str(), o.presented ? o.presented->text.c_str() : "(none)");
                // Leaves err at CONNECT_ERROR, the same value the default case yields. A transfer
                // that ran into its time limit also ends as CONNECT_ERROR, through the default
                // case.
                break;
            }
            [[fallthrough]];
        default:
            kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: Connect Error cURL code: %s\n", fn,
                    curl_easy_strerror(o.result));
            break;
        }
    }
    if (a->errorBuf[0])
        kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: cURL error: %s\n", fn, a->errorBuf);
    return err;
}

// The done functions have stored their results and set the final state before they get here, so
// the callback can read the getters or call zapi_auth__login straight away.
void report(zapi_auth *a, zapi_auth_error_t err)
{
    // Last use of the client in this call chain: the callback may start a request or delete it.
    if (a->request_complete_cb)
        a->request_complete_cb(a->context, err);
}

bool is_http_success(long code)
{
    return code >= 200 && code <= 299;
}

// Ends an identify request. A manager whose key text equals v1_identity is recognised by that
// alone and its HTTP status is not looked at. Others need a 2xx status, a readable certificate and
// a successful transfer, tested in that order. On success the identity is stored for pinning; on
// failure the client goes back to IDLE.
void identify_done(zapi_auth *a)
{
    static const char fn[] = "zapi_auth__process_identifying_internal";
    const Outcome o = finish(a, true);
    const zapi_auth_error_t transfer = transfer_error(a, o, fn, false);
    a->service_ip = o.primary_ip;
    const bool version1 = o.presented && o.presented->text == a->v1_identity;

    zapi_auth_replies::ApiSelection sel{transfer, 0};
    if (version1) {
        if (transfer == ZAPI_AUTH_ERR_SUCCESS)
            sel = zapi_auth_replies::select_api_version(log_of(a), fn, o.body, true);
    } else if (!is_http_success(o.http_code)) {
        // Overrides the transfer's own error. A status of 404 lands here, and so does a transfer
        // that broke off before a response, with status 0.
        sel.error = ZAPI_AUTH_ERR_COULDNT_CONNECT;
    } else if (!o.presented) {
        sel.error = ZAPI_AUTH_ERR_UNKNOWN;
    } else if (transfer == ZAPI_AUTH_ERR_SUCCESS) {
        sel = zapi_auth_replies::select_api_version(log_of(a), fn, o.body, false);
    }

    if (sel.error == ZAPI_AUTH_ERR_SUCCESS) {
        try {
            // The one assignment here that can fail for lack of memory, so it comes before the
            // state changes. Success implies that presented holds a value: the version-1 test
            // needs it and the other path has checked it.
            a->identity = o.presented->text;
        } catch (const std::bad_alloc &) {
            sel.error = ZAPI_AUTH_ERR_UNKNOWN;
        }
    }
    if (sel.error == ZAPI_AUTH_ERR_SUCCESS) {
        a->identity_len = o.presented->reported_len;
        a->api_version = sel.api_version;
        a->state = ZAPI_AUTH_STATE_IDENTIFIED;
    } else {
        zapi_auth__reset(a);
    }
    report(a, sel.error);
}

void store_session(zapi_auth *a, zapi_auth_replies::Session &s)
{
    a->service_port = s.service_port;
    a->service_protocol_version = s.service_protocol_version;
    a->device_port = s.device_port;
    a->has_graphql = s.has_graphql;
    a->graphql_url = std::move(s.graphql_url);
}

// Forgets what the last login or endpoints reply said. service_protocol_version is left as it is
// because endpoints_done may still need it.
void clear_session(zapi_auth *a)
{
    a->has_graphql = false;
    a->graphql_url.clear();
    a->service_port = 0;
    a->device_port = 0;
}

// Ends a login request. A failure takes the client back to IDENTIFIED rather than IDLE, so the
// caller can try other credentials without a new identify.
void login_done(zapi_auth *a)
{
    static const char fn[] = "zapi_auth__process_acquiring_token_internal";
    const Outcome o = finish(a, false);
    zapi_auth_error_t err = transfer_error(a, o, fn, true);
    if (err == ZAPI_AUTH_ERR_SUCCESS) {
        clear_session(a);
        zapi_auth_replies::Session s;
        err = zapi_auth_replies::parse_login_reply(log_of(a), fn, a->api_version, o.http_code, o.body, s);
        if (err == ZAPI_AUTH_ERR_SUCCESS) {
            a->token.swap(s.token);
            store_session(a, s);
            a->state = ZAPI_AUTH_STATE_ACQUIRED_TOKEN;
        }
        // On success the swap has left the client's former token in s; on failure s may hold a
        // partly parsed one. Either is wiped before s goes.
        if (!s.token.empty())
            OPENSSL_cleanse(s.token.data(), s.token.size());
    }
    if (err != ZAPI_AUTH_ERR_SUCCESS)
        zapi_auth__clear_login(a);
    report(a, err);
}

// Ends an endpoints request. The token was stored by zapi_auth__login_token before the request
// started and is kept on success. On failure clear_login wipes it and returns the client to
// IDENTIFIED.
void endpoints_done(zapi_auth *a)
{
    static const char fn[] = "zapi_auth__process_acquiring_endpoints_internal";
    const Outcome o = finish(a, false);
    kvo_log_t *log = log_of(a);
    zapi_auth_error_t err = transfer_error(a, o, fn, true);
    if (err == ZAPI_AUTH_ERR_SUCCESS) {
        clear_session(a);
        // The manager never needs to echo the token here; should it, the body stays out of the log.
        if (a->token.empty() || o.body.find(a->token) == std::string::npos)
            kvo_log(log, KVO_LOGLEVEL_INFO, "%s: Response from server : %s\n", fn, o.body.c_str());
        zapi_auth_replies::Session s;
        zapi_auth_replies::EndpointsKind kind;
        err = zapi_auth_replies::parse_endpoints_reply(log, fn, o.http_code, o.body, s, kind);
        // Listed endpoints are accepted only together with a token. An empty token was allowed
        // when the request started, and in that case just a reply of the Defaults kind can
        // succeed. kind is read after a successful parse and not before.
        if (err == ZAPI_AUTH_ERR_SUCCESS && kind == zapi_auth_replies::EndpointsKind::Listed &&
            a->token.empty()) {
            kvo_log(log, KVO_LOGLEVEL_ERROR, "%s: failed to acquire endpoints\n", fn);
            err = ZAPI_AUTH_ERR_UNKNOWN;
        }
        if (err == ZAPI_AUTH_ERR_SUCCESS) {
            // A Defaults reply names no protocol version, so the client's present one is carried
            // over before store_session overwrites it.
            if (kind == zapi_auth_replies::EndpointsKind::Defaults)
                s.service_protocol_version = a->service_protocol_version;
            store_session(a, s);
            a->state = ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS;
        }
    }
    if (err != ZAPI_AUTH_ERR_SUCCESS)
        zapi_auth__clear_login(a);
    report(a, err);
}

// Creates both handles and sets the options shared by the three requests. A failure releases them
// here, so callers can return at once.
kvo_error_t init_curl(zapi_auth *a)
{
    a->curl = curl_easy_init();
    a->multi_curl = curl_multi_init();
    if (!a->curl || !a->multi_curl) {
        cleanup_request(a);
        return KVO_ERR_NOMEMORY;
    }
    a->errorBuf[0] = '\0';
    a->data = std::string();
    a->data_too_large = false;
    CURL *c = a->curl;
    // Evaluation stops at the first option curl rejects, and the request is then dropped: a
    // transfer without the verify callback or the time limits must not start. VERIFYHOST is 0
    // because ssl_verify_callback checks the name itself. CERTINFO is needed by
    // presented_fingerprint, and NOSIGNAL keeps curl from using signals in the host process.
    const bool ok = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    // Abandoning a request must not wait for a name resolution to end.
                    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_CERTINFO, 1L) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_WRITEDATA, a) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, a) == CURLE_OK &&
                    // No CA file of curl's own: the client's store is put in by the SSL-context callback.
                    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                    // A manager that accepts and never answers must not hold a request for ever.
                    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, a->connect_timeout_ms) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, a->transfer_timeout_ms) == CURLE_OK &&
                    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, a->errorBuf) == CURLE_OK;
    if (!ok) {
        cleanup_request(a);
        return KVO_ERR_FAULT;
    }
    return KVO_SUCCESS;
}

// Starts the prepared transfer. On failure everything of it is released and the state is kept.
kvo_error_t start_request(zapi_auth *a, zapi_auth_state_t running)
{
    // Adding the handle sends nothing yet. The first curl_multi_perform comes from a loop
    // callback, which is why the completion callback cannot run inside the call that starts a
    // request.
    if (curl_multi_add_handle(a->multi_curl, a->curl) != CURLM_OK) {
        cleanup_request(a);
        return KVO_ERR_FAULT;
    }
    const zapi_auth_state_t before = a->state;
    a->state = running;
    if (const kvo_error_t err = watch(a)) {
        cleanup_request(a);
        a->state = before;
        return err;
    }
    return KVO_SUCCESS;
}

// curl copies string options, so url may be a local of the caller and identity may change later.
// Pass pin as true only once identify has stored an identity. On failure the handles are released
// here.
kvo_error_t set_url_and_pin(zapi_auth *a, const std::string &url, bool pin)
{
    if (curl_easy_setopt(a->curl, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        (pin && curl_easy_setopt(a->curl, CURLOPT_PINNEDPUBLICKEY, a->identity.c_str()) != CURLE_OK)) {
        cleanup_request(a);
        return KVO_ERR_FAULT;
    }
    return KVO_SUCCESS;
}

} // namespace

extern "C" {

const char *zapi_auth__builtin_ca_pem(void)
{
    return kBuiltinCaPem;
}

// Creates an idle client, with no host and no callback set. env is kept by pointer and has to
// outlive the client. Each client takes one reference on curl's global state, which the failure
// paths here and zapi_auth__delete give back.
kvo_error_t zapi_auth__new(kvo_env_t *env, zapi_auth_t **handle_ptr)
{
    if (!env || !env->events || !handle_ptr)
        return KVO_ERR_INVALIDPARAMETER;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return KVO_ERR_FAULT;
    auto *a = new (std::nothrow) zapi_auth;
    if (!a) {
        curl_global_cleanup();
        return KVO_ERR_NOMEMORY;
    }
    a->env = env;
    FD_ZERO(&a->fdread);
    FD_ZERO(&a->fdwrite);
    FD_ZERO(&a->fdexcep);
    a->builtin_ca = load_pem_certs(kBuiltinCaPem);
    kvo_error_t err = a->builtin_ca ? KVO_SUCCESS : KVO_ERR_NOMEMORY;
    if (!err)
        err = kvo_event_loop_timer_alloc(env->events, timer_fired, a, &a->timer);
    if (err) {
        // No request has run at this point, so there are no handles or watches to release.
        delete a;
        curl_global_cleanup();
        return err;
    }
    *handle_ptr = a;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__delete(zapi_auth_t **handle_ptr)
{
    if (!handle_ptr || !*handle_ptr)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = *handle_ptr;
    // Has to come first: it drops the watches and curl handles that point at the client and wipes
    // the token. Then the timer goes, then the memory, and curl's global state last, after the
    // handles that depend on it.
    zapi_auth__reset(a);
    kvo_timer_event_remove(a->timer);
    delete a;
    curl_global_cleanup();
    *handle_ptr = nullptr;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__set_context(zapi_auth_t *handle, void *context)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    handle->context = context;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__set_callback(zapi_auth_t *handle, zapi_auth__request_complete_cb_fn *fn)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    handle->request_complete_cb = fn;
    return KVO_SUCCESS;
}

zapi_auth_state_t zapi_auth__get_state(const zapi_auth_t *handle)
{
    return handle ? handle->state : ZAPI_AUTH_STATE_IDLE;
}

kvo_error_t zapi_auth__set_builtin_ca(zapi_auth_t *handle, const char *pem)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    // ssl_verify_callback reads the certificates during a handshake, so they must not be swapped
    // under a running request.
    if (is_running(handle->state))
        return KVO_ERR_INVALIDSTATE;
    // The new text is parsed in full before the old certificates are replaced, so refused text
    // leaves the former authority in force. A client that is already identified stays so; the new
    // authority counts from its next connection.
    CertStack certs = load_pem_certs(pem ? pem : kBuiltinCaPem);
    if (!certs)
        return KVO_ERR_INVALIDPARAMETER;
    handle->builtin_ca = std::move(certs);
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__set_v1_identity(zapi_auth_t *handle, const char *identity)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    if (is_running(handle->state))
        return KVO_ERR_INVALIDSTATE;
    const std::string_view text = identity ? identity : ZDMV1_0_X_FINGERPRINT;
    if (text.size() != kPinnedKeyTextLength || text.substr(0, 8) != "sha256//")
        return KVO_ERR_INVALIDPARAMETER;
    try {
        handle->v1_identity = text;
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__set_domain_manager(zapi_auth_t *handle, const char *host, uint16_t port)
{
    if (!handle || !host)
        return KVO_ERR_INVALIDPARAMETER;
    // The recorded identity and uri_base belong to the present host. Requiring IDLE, where both
    // are empty, keeps them from being combined with another host.
    if (handle->state != ZAPI_AUTH_STATE_IDLE)
        return KVO_ERR_INVALIDSTATE;
    if (!zapi_auth_replies::host_is_acceptable(host))
        return KVO_ERR_INVALIDPARAMETER;
    try {
        // Assigned before the port, so that running out of memory leaves the former host and port
        // together.
        handle->dm_hostname = host;
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    handle->dm_port = port;
    handle->has_host = true;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_domain_manager(const zapi_auth_t *handle, const char **host, uint16_t *port)
{
    if (!handle || (!host && !port))
        return KVO_ERR_INVALIDPARAMETER;
    if (!handle->has_host)
        return KVO_ERR_NOTSUPPORTED;
    if (host)
        *host = handle->dm_hostname.c_str();
    if (port)
        *port = handle->dm_port;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__identify(zapi_auth_t *handle)
{
    static const char fn[] = "zapi_auth__identify";
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    // Abandons whatever runs, without a callback, and forgets the former identity. A failure
    // further down therefore leaves the client IDLE, not in its former state.
    zapi_auth__reset(a);
    if (a->state != ZAPI_AUTH_STATE_IDLE || !a->has_host)
        return KVO_ERR_INVALIDSTATE;
    std::string url;
    try {
        a->uri_base = zapi_auth_replies::make_uri_base(a->dm_hostname, a->dm_port);
        url = a->uri_base + "/zapi";
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOMEMORY;
    }
    if (const kvo_error_t err = init_curl(a))
        return err;
    if (const kvo_error_t err = set_url_and_pin(a, url, false))
        return err;
    kvo_log(log_of(a), KVO_LOGLEVEL_ERROR, "%s: Attempting to identify on: %s\n", fn, url.c_str());
    a->verify_source = ZAPI_AUTH_VERIFY_SOURCE_NONE;
    return start_request(a, ZAPI_AUTH_STATE_IDENTIFYING);
}

// Sends user and password as a form to the path of the identified API version, over a connection
// pinned to the recorded identity. An earlier login is dropped first, so the call also works from
// the acquired states and replaces a running login. While identify runs, clear_login changes
// nothing and the call is refused.
kvo_error_t zapi_auth__login(zapi_auth_t *handle, const char *user, const char *password)
{
    static const char fn[] = "zapi_auth__login";
    if (!handle || !user || !password)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    zapi_auth__clear_login(a);
    if (a->state != ZAPI_AUTH_STATE_IDENTIFIED)
        return KVO_ERR_INVALIDSTATE;
    const char *path = a->api_version == 1 ? "/api/login" : a->api_version == 2 ? "/zapi/v2/login" : nullptr;
    if (!path)
        return KVO_ERR_FAULT;
    std::string url;
    std::optional<std::string> form;
    try {
        url = a->uri_base + path;
        form = zapi_auth_replies::make_login_form(user, password);
    } catch (const std::bad_alloc &) {
        return KVO_ERR_NOBUFS;
    }
    if (!form)
        return KVO_ERR_NOBUFS;
    kvo_error_t err = init_curl(a);
    if (!err)
        err = set_url_and_pin(a, url, true);
    if (!err) {
        kvo_log(log_of(a), KVO_LOGLEVEL_ERROR, "%s: Attempting to login on: %s\n", fn, url.c_str());
        // Copies the form into curl and turns the request into a POST. POSTFIELDS would keep a
        // mere pointer, and the wipe below would then destroy what is to be sent.
        const CURLcode c = curl_easy_setopt(a->curl, CURLOPT_COPYPOSTFIELDS, form->c_str());
        if (c != CURLE_OK) {
            cleanup_request(a);
            err = c == CURLE_OUT_OF_MEMORY ? KVO_ERR_NOBUFS : KVO_ERR_FAULT;
        }
    }
    // curl holds its own copy of the form; the password does not linger in ours.
    OPENSSL_cleanse(form->data(), form->size());
    if (err)
        return err;
    return start_request(a, ZAPI_AUTH_STATE_ACQUIRING_TOKEN);
}

kvo_error_t zapi_auth__login_token(zapi_auth_t *handle, const uint8_t *token, unsigned len)
{
    static const char fn[] = "zapi_auth__login_token";
    // A null token is accepted with a length of 0 and means no token.
    if (!handle || (!token && len))
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    zapi_auth__clear_login(a);
    if (a->state != ZAPI_AUTH_STATE_IDENTIFIED)
        return KVO_ERR_INVALIDSTATE;
    std::string url;
    try {
        // Stored by length, so the bytes may include NULs. It has to follow clear_login, which
        // would wipe it.
        a->token.assign(reinterpret_cast<const char *>(token), len);
        url = a->uri_base + "/zapi/v2/endpoints";
    } catch (const std::bad_alloc &) {
        forget_token(a);
        kvo_log(log_of(a), KVO_LOGLEVEL_ERROR, "%s: failed to allocate memory for auth token\n", fn);
        return KVO_ERR_TRUNCATED;
    }
    kvo_error_t err = init_curl(a);
    if (!err)
        err = set_url_and_pin(a, url, true);
    if (!err) {
        kvo_log(log_of(a), KVO_LOGLEVEL_ERROR, "%s: Attempting to find endpoints on: %s\n", fn, url.c_str());
        err = start_request(a, ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS);
    }
    // Needed here because the state is still IDENTIFIED, and clear_login does nothing in that
    // state.
    if (err)
        forget_token(a);
    return err;
}

// One step of the running request: drop the watches, let curl work, then either watch again or
// finish. Calls made when nothing runs are harmless, such as a late event. The completion callback
// may run inside this function and delete the client, so callers must not touch the handle
// afterwards.
kvo_error_t zapi_auth__process(zapi_auth_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    if (!is_running(a->state))
        return KVO_SUCCESS;
    // curl may close or open sockets while it works. The old registrations therefore go first, and
    // watch builds new ones from curl's new set.
    unwatch(a);
    int still_running = 0;
    // A failure of the multi handle is treated as the end of the request. finish then finds no
    // completion message, and transfer_error reports UNKNOWN.
    if (curl_multi_perform(a->multi_curl, &still_running) != CURLM_OK)
        still_running = 0;
    if (still_running) {
        // Without a registration the timer still brings the next look.
        return watch(a);
    }
    switch (a->state) {
    case ZAPI_AUTH_STATE_IDENTIFYING:
        identify_done(a);
        break;
    case ZAPI_AUTH_STATE_ACQUIRING_TOKEN:
        login_done(a);
        break;
    default:
        endpoints_done(a);
        break;
    }
    // A constant, because the client may no longer exist at this point.
    return KVO_SUCCESS;
}

// In IDLE, IDENTIFYING and IDENTIFIED this does nothing and still returns success, so callers that
// need IDENTIFIED have to check the state afterwards. The done functions use it as their failure
// path; the request is already released by then, and the second cleanup_request finds nothing to
// do.
kvo_error_t zapi_auth__clear_login(zapi_auth_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    switch (a->state) {
    case ZAPI_AUTH_STATE_ACQUIRING_TOKEN:
    case ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS:
        cleanup_request(a);
        [[fallthrough]];
    case ZAPI_AUTH_STATE_ACQUIRED_TOKEN:
    case ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS:
        forget_token(a);
        clear_session(a);
        a->state = ZAPI_AUTH_STATE_IDENTIFIED;
        break;
    default:
        break;
    }
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__reset(zapi_auth_t *handle)
{
    if (!handle)
        return KVO_ERR_INVALIDPARAMETER;
    zapi_auth *a = handle;
    // Takes a login or endpoints request and its token down to IDENTIFIED. That leaves IDENTIFYING
    // as the one running state still to be handled here.
    zapi_auth__clear_login(a);
    if (a->state == ZAPI_AUTH_STATE_IDENTIFYING)
        cleanup_request(a);
    a->uri_base.clear();
    a->identity.clear();
    a->identity_len = 0;
    a->api_version = 0;
    a->verify_source = ZAPI_AUTH_VERIFY_SOURCE_NONE;
    a->state = ZAPI_AUTH_STATE_IDLE;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_host_identity(const zapi_auth_t *handle, const char **identity,
                                         unsigned *identity_len)
{
    if (!handle || !identity || !identity_len)
        return KVO_ERR_INVALIDPARAMETER;
    // Relies on the numeric order of the enum: the states from IDENTIFIED (2) upwards have an
    // identity. A new state has to be placed accordingly. The text returned belongs to the client
    // and is lost at the next reset or identify.
    if (handle->state < ZAPI_AUTH_STATE_IDENTIFIED)
        return KVO_ERR_INVALIDSTATE;
    *identity = handle->identity.c_str();
    *identity_len = handle->identity_len;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_verify_source(const zapi_auth_t *handle, zapi_auth__verify_source_t *source)
{
    if (!handle || !source)
        return KVO_ERR_INVALIDPARAMETER;
    if (handle->state < ZAPI_AUTH_STATE_IDENTIFIED)
        return KVO_ERR_INVALIDSTATE;
    *source = handle->verify_source;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_api_version(const zapi_auth_t *handle, uint16_t *version)
{
    if (!handle || !version)
        return KVO_ERR_INVALIDPARAMETER;
    if (handle->state < ZAPI_AUTH_STATE_IDENTIFIED)
        return KVO_ERR_INVALIDSTATE;
    *version = handle->api_version;
    return KVO_SUCCESS;
}

// The pointer leads into the client's own string and dies with clear_login, a new login, reset or
// delete. A token from zapi_auth__login_token may contain NULs, so use the length and not strlen.
kvo_error_t zapi_auth__get_login_token(const zapi_auth_t *handle, const char **token, unsigned *token_len)
{
    if (!handle || !token || !token_len)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    *token = handle->token.c_str();
    *token_len = static_cast<unsigned>(handle->token.size());
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_service_port(const zapi_auth_t *handle, uint16_t *port)
{
    if (!handle || !port)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    *port = handle->service_port;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_service_protocol_version(const zapi_auth_t *handle, uint16_t *version)
{
    if (!handle || !version)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    *version = handle->service_protocol_version;
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_device_port(const zapi_auth_t *handle, uint16_t *port)
{
    if (!handle || !port)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    *port = handle->device_port;
    return KVO_SUCCESS;
}

// The cast only fits the output type. The text stays the client's: do not write to it or free it.
// The same holds for zapi_auth__get_service_ip.
kvo_error_t zapi_auth__get_service_host(const zapi_auth_t *handle, char **host)
{
    if (!handle || !host)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    if (!handle->has_host)
        return KVO_ERR_NOTSUPPORTED;
    *host = const_cast<char *>(handle->dm_hostname.c_str());
    return KVO_SUCCESS;
}

kvo_error_t zapi_auth__get_service_ip(const zapi_auth_t *handle, char **ip)
{
    if (!handle || !ip)
        return KVO_ERR_INVALIDPARAMETER;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    *ip = const_cast<char *>(handle->service_ip.c_str());
    return KVO_SUCCESS;
}

// The outputs are cleared before the state is checked, so they are also NULL and 0 after
// KVO_ERR_INVALIDSTATE. After KVO_ERR_INVALIDPARAMETER they are untouched.
kvo_error_t zapi_auth__get_graphql_url(const zapi_auth_t *handle, const char **url, unsigned *url_len)
{
    if (!handle || !url || !url_len)
        return KVO_ERR_INVALIDPARAMETER;
    *url = nullptr;
    *url_len = 0;
    if (!is_acquired(handle->state))
        return KVO_ERR_INVALIDSTATE;
    if (handle->has_graphql) {
        *url = handle->graphql_url.c_str();
        *url_len = static_cast<unsigned>(handle->graphql_url.size());
    }
    return KVO_SUCCESS;
}

const char *zapi_auth_error_to_string(zapi_auth_error_t error)
{
    // There is no default label, so a compiler that checks enum switches can point out a missing
    // enumerator. The return after the switch serves values outside the enum. Both functions
    // return string literals, which the caller must not free.
    switch (error) {
    case ZAPI_AUTH_ERR_SUCCESS:
        return "success";
    case ZAPI_AUTH_ERR_UNAUTHORISED:
        return "unauthorised";
    case ZAPI_AUTH_ERR_COULDNT_CONNECT:
        return "couldn't connect";
    case ZAPI_AUTH_ERR_CONNECT_ERROR:
        return "connect error";
    case ZAPI_AUTH_ERR_SSL_ERROR:
        return "SSL error";
    case ZAPI_AUTH_ERR_SSL_CACERT:
        return "SSL CA certificate";
    case ZAPI_AUTH_ERR_MALFORMED_RESPONSE:
        return "malformed response";
    case ZAPI_AUTH_ERR_UNSUPPORTED_API:
        return "unsupported API";
    case ZAPI_AUTH_ERR_UNKNOWN:
        return "unknown";
    }
    return "unknown";
}

const char *zapi_auth_state_to_string(zapi_auth_state_t state)
{
    switch (state) {
    case ZAPI_AUTH_STATE_IDLE:
        return "idle";
    case ZAPI_AUTH_STATE_IDENTIFYING:
        return "identifying";
    case ZAPI_AUTH_STATE_IDENTIFIED:
        return "identified";
    case ZAPI_AUTH_STATE_ACQUIRING_TOKEN:
        return "acquiring token";
    case ZAPI_AUTH_STATE_ACQUIRED_TOKEN:
        return "acquired token";
    case ZAPI_AUTH_STATE_ACQUIRING_ENDPOINTS:
        return "acquiring endpoints";
    case ZAPI_AUTH_STATE_ACQUIRED_ENDPOINTS:
        return "acquired endpoints";
    }
    return "unknown";
}

} // extern "C"

// Takes effect with the next request, since init_curl copies the values into curl when a request
// is prepared and a running one keeps its limits. To libcurl a transfer limit of 0 means no limit,
// and a connect limit of 0 means its built-in default.
void zapi_auth__set_request_timeouts(zapi_auth_t *handle, long connect_ms, long transfer_ms)
{
    if (!handle)
        return;
    handle->connect_timeout_ms = connect_ms;
    handle->transfer_timeout_ms = transfer_ms;
}

// Resolver configuration from the C library's resolver state.
#include "kvo_resolver.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

namespace {

// Reports the name servers and the default domain as the C library's resolver holds them. Both
// entry points call reinit first, which reloads _res through res_init, so an answer reflects the
// current configuration rather than one read earlier; if that fails, its error code is returned.
kvo_error_t reinit()
{
    errno = 0;
    if (res_init() != 0)
        return kvo_error_from_system_error(static_cast<kvo_system_error_t>(errno ? errno : EIO));
    return KVO_SUCCESS;
}

} // namespace

extern "C" kvo_error_t kvo_inet_get_dns_servers(uint32_t *num, kvo_sockaddr_t *servers)
{
    if (!num)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = reinit();
    if (err != KVO_SUCCESS)
        return err;
    // Clamped to 0..MAXNS because it bounds the index into nsaddr_list below.
    const int total = _res.nscount < 0 ? 0 : (_res.nscount > MAXNS ? MAXNS : _res.nscount);
    if (servers) {
        uint32_t written = 0;
        for (int i = 0; i < total && written < *num; ++i) {
            const sockaddr_in &sin = _res.nsaddr_list[i];
            if (sin.sin_family != AF_INET)
                continue;
            kvo_sockaddr_init_inet(&servers[written++], sin.sin_addr.s_addr, 0);
        }
    }
    *num = static_cast<uint32_t>(total);
    return KVO_SUCCESS;
}

extern "C" kvo_error_t kvo_inet_get_dns_domain_name(char *name, size_t len)
{
    if (!name || len == 0)
        return KVO_ERR_INVALIDPARAMETER;
    kvo_error_t err = reinit();
    if (err != KVO_SUCCESS)
        return err;
    const size_t n = strnlen(_res.defdname, sizeof _res.defdname);
    name[0] = '\0';
    if (n == 0)
        return KVO_ERR_NOTFOUND;
    // A longer name is cut, not refused: example with len 4 gives exa and a terminator.
    const size_t copy = n < len - 1 ? n : len - 1;
    std::memcpy(name, _res.defdname, copy);
    name[copy] = '\0';
    return KVO_SUCCESS;
}

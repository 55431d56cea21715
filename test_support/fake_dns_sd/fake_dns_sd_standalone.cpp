// The calls a test otherwise takes from the system library, for a program that links no DNS-SD
// library at all: the daemon's version property and full-name construction.
#include <cstring>
#include <string>

#include "fake_dns_sd.h"

extern "C" {

DNSServiceErrorType DNSServiceGetProperty(const char *property, void *result, uint32_t *size)
{
    const fake::Settings &s = fake::settings();
    if (!s.has_version)
        return kDNSServiceErr_Unsupported;
    if (std::strcmp(property, "DaemonVersion") != 0 || !size || *size != sizeof(uint32_t))
        return kDNSServiceErr_BadParam;
    std::memcpy(result, &s.daemon_version, sizeof(uint32_t));
    return kDNSServiceErr_NoError;
}

int DNSServiceConstructFullName(char *fullName, const char *service, const char *regtype, const char *domain)
{
    std::string s = std::string(service ? service : "") + "." + regtype + "." + domain + ".";
    if (s.size() + 1 > kDNSServiceMaxDomainName)
        return -1;
    std::memcpy(fullName, s.c_str(), s.size() + 1);
    return 0;
}

} // extern "C"

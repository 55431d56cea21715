// Inside the login client: settings that tests shorten.
#ifndef ZAPI_AUTH_INTERNAL_H
#define ZAPI_AUTH_INTERNAL_H

#include "zapi_auth.h"

// The bounds of every request from the next one on: connect (TCP and TLS) and the whole
// transfer, in milliseconds.
void zapi_auth__set_request_timeouts(zapi_auth_t *handle, long connect_ms, long transfer_ms);

#endif

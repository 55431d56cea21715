// fwstage: firmware upload CGI program, run by the web server once per request.
#include "fwstage_cgi.h"

int main()
{
    return fwstage_request_run();
}

// Device listing: placeholder that fails.

#include "qelvo_tarvo_api.h"

int qelvo_tarvo_api_get_devices(int, char *, char *, int, bool)
{
    return -1;
}

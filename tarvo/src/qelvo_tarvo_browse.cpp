// Browse glue: placeholder. Browsing is not started.
#include "qelvo_tarvo_browse.h"

kvo_error_t qelvo_tarvo_browse_init(app_global_t *)
{
    return KVO_ERR_NOTSUPPORTED;
}

// What the domain browsers read of their owner beyond its public accessors.
#pragma once

#include "zb_browse_object.h"

bool zb_browse_get_browse_for_legacy(const zb_browse_t *browse);

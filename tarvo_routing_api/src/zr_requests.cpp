#include "zr_answer.h"

bool zr_device__handle_request_answer(zr_answer &)
{
    return false;
}

#include "zr_answer.h"

bool zr_rx__handle_answer(zr_answer &)
{
    return false;
}

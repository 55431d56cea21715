#include "zr_answer.h"

bool zr_properties__handle_answer(zr_answer &)
{
    return false;
}

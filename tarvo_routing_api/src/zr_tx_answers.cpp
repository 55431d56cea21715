#include "zr_answer.h"

bool zr_tx__handle_answer(zr_answer &)
{
    return false;
}

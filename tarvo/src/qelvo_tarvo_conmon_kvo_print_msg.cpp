// Status-message table and parsers: placeholders. The table knows no message type.

#include "qelvo_tarvo_conmon_kvo_print_msg.h"

const conmon_kvo_print_msg_t k_print_table_static[] = {{0, nullptr, nullptr, nullptr}};

int conmon_kvo_print_msg(tarvo_dev_t *, const conmon_message_body_t *, uint16_t)
{
    return 0;
}

void print_msg_name(const tarvo_dev_t *, const char *, uint16_t) {}

tarvo_version_t tarvo_version_from_uint32_8_8_16(uint32_t)
{
    return tarvo_version_t{};
}

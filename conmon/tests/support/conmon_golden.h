/* The simulator encoder's golden datagrams and bodies, and the inputs they were made from. */
#ifndef CONMON_GOLDEN_H
#define CONMON_GOLDEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "conmon.h"

namespace conmon_test {

/* The bytes of one golden entry; the test fails (empty result) when the name is missing. */
std::vector<uint8_t> golden(const std::string &name);

/* golden.py's NETS, SERVER, SUB_A, SUB_B and QUERY. */
conmon_networks_t golden_networks();
conmon_instance_id_t instance(uint64_t device, uint16_t process);
conmon_client_subscription_t golden_sub_a();
conmon_client_subscription_t golden_sub_b();
std::vector<uint8_t> golden_query();

/* A datagram buffer holding bytes (at most the buffer). */
void load(conmon_ipc_message_t &msg, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> bytes_of(const conmon_ipc_message_t &msg);

} // namespace conmon_test

#endif

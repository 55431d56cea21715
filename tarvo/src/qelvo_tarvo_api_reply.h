/* The command layer's JSON replies: printing into a connection's reply buffer, the generic
 * acknowledgement and the cleaning of echoed client text. Internal to the command layer. */
#ifndef QELVO_TARVO_API_REPLY_H
#define QELVO_TARVO_API_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

namespace qelvo_api {

/* The smallest reply capacity any handler is given: every reply but the device listing fits in it,
 * the longest being the failure object that echoes a 2,047-byte line in which every byte is
 * escaped as \u00XX. */
constexpr size_t kAckCapacity = 16383;

/* cJSON_Print of root copied into reply when the text has at most capacity characters: its
 * length; -1 (reply untouched) when it is longer or memory is lacking. root is deleted. */
int print_reply(cJSON *root, char *reply, size_t capacity);

/* The same printed straight into reply (capacity + 1 bytes), without a growing buffer or a copy:
 * its length; -1 (reply emptied) when it is longer than capacity or memory is lacking. root is
 * deleted. */
int print_reply_direct(cJSON *root, char *reply, size_t capacity);

/* A JSON number item for an integer, printed exactly as cJSON_Print prints the number's double
 * (integers below 10^15 as their plain decimal text). The library prints every number through
 * "%1.15g" and reads it back, a microsecond each; a listing has thousands, so an integer in that
 * range is given as its decimal text instead. NULL when out of memory. */
cJSON *create_integer(int64_t value);
cJSON *create_unsigned(uint64_t value);

/* {"ack":{"cmd":cmd,"status":status}} into reply. */
void write_ack(char *reply, size_t capacity, const char *cmd, const char *status);

/* The text with each byte that does not belong to a well-formed UTF-8 sequence replaced by U+FFFD,
 * so that a reply echoing it is valid JSON text. */
std::string valid_utf8(const char *text);

/* A JSON string item of text cleaned as valid_utf8 cleans it (names echoed from the network can
 * carry any bytes); a copy is made only when text needs the cleaning. NULL when out of memory. */
cJSON *create_text(const char *text);
/* The same referring to text, which must outlive the item, when it needs no cleaning. */
cJSON *create_text_reference(const char *text);

} // namespace qelvo_api

#endif

// Runs a short python3 program with dnspython, the independent decoder the writer is checked
// against.
#pragma once

#include <string>
#include <vector>

namespace dnstest {

// Empty when python3 with dnspython is available, else the reason it is not.
std::string dnspython_missing();

// Decodes a DNS message with dnspython and returns one line per header, question and record:
// "H <id> <flags> <qd> <an> <ns> <ar>", "QD <name> <class> <type>", "AN|NS|AR <name> <ttl> <class>
// <type> <rdata>". A decoding failure gives "ERR <exception name>".
std::string dnspython_decode(const std::vector<unsigned char> &packet);

} // namespace dnstest

#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// One datagram out of the interface `index` (IP_PKTINFO), from `source`:
// the way out is chosen by the caller, not by the routing table, so that a
// board with no route to the computer can still be reached on its segment.
// `flags` are added to MSG_NOSIGNAL. Returns 0 when all of it was sent,
// else errno.
int SendThrough(int fd, const uint8_t* data, size_t size, const sockaddr_in& to, int index,
                in_addr source, int flags = 0);

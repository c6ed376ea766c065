#pragma once
// Small socket helpers the servers share.
#include <netinet/in.h>

#include <string>

namespace rx4070sim {

// "a.b.c.d" (or "0.0.0.0" for any) and port into an IPv4 socket address; false when not IPv4.
bool MakeAddress(const std::string& address, int port, sockaddr_in& out);
std::string PeerText(const sockaddr_in& address);
// A UDP socket bound to address:port; -1 (errno set) when it cannot be made or bound.
int BoundUdpSocket(const std::string& address, int port, bool reuseAddress);
// Closes a TCP socket so that the peer sees a reset instead of an orderly end.
void CloseWithReset(int fd);
// Wakes a poll loop from another thread: an eventfd, written once per wake.
int MakeWakeFd();
void Wake(int fd);
void DrainWake(int fd);

}  // namespace rx4070sim

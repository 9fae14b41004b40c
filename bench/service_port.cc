/*
 * Finds a port by inspection: it lists the process's open descriptors through /proc, keeps the
 * IPv4 sockets listening on loopback, and probes each with an HTTP GET until one answers 401.
 */
#include "bench/service_port.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace bench {
namespace {

// Ports of the listening 127.0.0.1 sockets among this process's descriptors.
std::vector<int> LoopbackListeners() {
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    fds.push_back(std::atoi(name.c_str()));
  }
  std::vector<int> ports;
  for (int fd : fds) {
    int listening = 0;
    socklen_t len = sizeof listening;
    // getsockopt fails on descriptors that are not sockets, and on the scan's own directory
    // descriptor, closed by now, so these drop out here.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_in addr{};
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohl(addr.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
    ports.push_back(ntohs(addr.sin_port));
  }
  return ports;
}

}  // namespace

int FindServicePort(const std::string& probe_path) {
  for (int port : LoopbackListeners()) {
    httplib::Client client("127.0.0.1", port);
    // A listener that accepts but never replies would otherwise hold up the search for the
    // client's longer default limits.
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(2, 0);
    auto r = client.Get(probe_path);
    if (r && r->status == 401) return port;
  }
  return 0;
}

}  // namespace bench

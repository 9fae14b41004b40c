#ifndef ADDRIX_BENCH_SERVICE_PORT_H_
#define ADDRIX_BENCH_SERVICE_PORT_H_

#include <string>

namespace bench {

// The port of the HTTP API that this process serves on 127.0.0.1: among this
// process's listening IPv4 sockets on 127.0.0.1 (the stand-in's phones listen
// there too), the one that answers GET `probe_path` without identity headers
// with 401. 0 when there is none. The in-process harness binds port 0 and
// does not tell which port it got.
int FindServicePort(const std::string& probe_path = "/history/times");

}  // namespace bench

#endif  // ADDRIX_BENCH_SERVICE_PORT_H_

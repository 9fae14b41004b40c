// One large multipart upload through the HTTP API, answered after the form
// is read (type "excel": 501, no vCard work): how much the resident size
// grows while the service takes the body, and how long the transport and
// form take. Usage: bench_upload [MiB] [repetitions] (default 64 5). The
// request goes over a raw socket from one prepared buffer, so the client
// adds nothing to the figures. Results go to standard error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/raw_http.h"
#include "bench/service_port.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr double kGoalFactor = 1.5;
constexpr int kSmallUploads = 20;
constexpr const char* kBoundary = "addrix-bench-boundary";

// A complete request whose body, a form of a type field and one file part,
// is exactly `body_bytes` long.
std::string UploadRequest(size_t body_bytes) {
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\nexcel\r\n--" +
                           kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"contacts.vcf\"\r\nContent-Type: text/vcard\r\n\r\n";
  const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
  const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bench\r\nTEL:+8613800000000\r\nEND:VCARD\r\n";
  std::string request = "POST /export-import/parse HTTP/1.1\r\nHost: bench\r\n"
                        "X-Qc-User-Id: u1\r\nX-Qc-Device-Id: p1\r\nConnection: close\r\n"
                        "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
                        "\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n";
  request.reserve(request.size() + body_bytes);
  request += head;
  const size_t file_bytes = body_bytes - head.size() - tail.size();
  for (size_t n = 0; n < file_bytes; n += card.size()) {
    request.append(card, 0, std::min(card.size(), file_bytes - n));
  }
  request += tail;
  return request;
}

// Sends the request on a new connection (it asks to close it) and returns
// the status of the answer (0 on a failure).
int Exchange(int port, const std::string& request) { return RawHttpConnection(port).Exchange(request); }

int Run(int argc, char** argv) {
  const std::string machine = MachineSummary();  // before this program adds its own load
  const int mib = argc > 1 ? std::atoi(argv[1]) : 64;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mib <= 0 || mib > 64 || reps <= 0) {
    std::fprintf(stderr, "usage: %s [MiB, at most 64] [repetitions]  (default 64 5)\n", argv[0]);
    return 2;
  }

  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", platform_sim::GenerateContacts(1, 1))}}};
  auto env = StartService(std::move(options));
  if (!env) return 1;
  const int port = FindServicePort();
  const size_t body_bytes = static_cast<size_t>(mib) << 20;
  const std::string big = UploadRequest(body_bytes);
  const std::string small = UploadRequest(size_t{1} << 20);
  if (port == 0 || Exchange(port, big) != 501 || Exchange(port, small) != 501) {  // also the warm-up
    std::fprintf(stderr, "the upload was not answered 501 (port %d)\n", port);
    return 1;
  }

  std::vector<double> big_s, small_s;
  int64_t growth_kb = 0;
  const bool peak_resets = ResetPeakRss();
  for (int i = 0; i < reps; ++i) {
    const int64_t before_kb = SelfStatusKb("VmRSS");
    ResetPeakRss();
    Stopwatch watch;
    if (Exchange(port, big) != 501) return 1;
    big_s.push_back(watch.Seconds());
    growth_kb = std::max(growth_kb, SelfStatusKb("VmHWM") - before_kb);
  }
  for (int i = 0; i < kSmallUploads; ++i) {
    Stopwatch watch;
    if (Exchange(port, small) != 501) return 1;
    small_s.push_back(watch.Seconds());
  }

  const double body_mib = static_cast<double>(body_bytes) / (1 << 20);
  const double growth_mib = static_cast<double>(growth_kb) / 1024;
  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "multipart upload, type excel (form read, answered 501)\n");
  std::fprintf(stderr, "%-44s %10.3f ms  (median of %d)\n", "1 MiB upload", Median(small_s) * 1000,
               kSmallUploads);
  std::fprintf(stderr, "%-44s %10.3f ms  (median of %d)\n", (std::to_string(mib) + " MiB upload").c_str(),
               Median(big_s) * 1000, reps);
  std::fprintf(stderr, "%-44s %10.1f MiB = %.2fx the body%s\n", "peak resident growth during one upload",
               growth_mib, growth_mib / body_mib, peak_resets ? "" : " (peak not resettable: upper bound)");
  std::fprintf(stderr, "\ngoal: growth at most %.1fx the body = %.1f MiB -> %s\n", kGoalFactor,
               kGoalFactor * body_mib, growth_mib <= kGoalFactor * body_mib ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }

// One large multipart upload through the HTTP API: how much the resident
// size grows while the service takes it, and how long it takes. Usage:
// bench_upload [MiB] [repetitions] [file] (default 64 5 form). With the file
// "form" the type is "excel", answered 501 once the form is read (no vCard
// work); "utf8", "utf16" and "utf16-cjk" upload a vCard file of that text
// with the type "vcard", parsed and answered 200 (the client's copy of the
// answer is in the growth too). The request goes over a raw socket from one
// prepared buffer, so the client adds nothing else. Results go to standard
// error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/raw_http.h"
#include "bench/service_port.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "services/exportimport/vcard/test_utf16.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr double kGoalFactor = 1.5;
constexpr int kSmallUploads = 20;
constexpr const char* kBoundary = "addrix-bench-boundary";

// The file part of an upload: what comes first, then one card repeated.
struct FileShape {
  const char* name;     // the argument that picks it
  const char* what;     // for the report
  const char* type;     // the form's type field
  int status;           // the answer
  std::string mark;
  std::string card;
  bool whole_cards;     // the form-only upload may cut the last card
};

// A card in UTF-16LE, without a byte order mark.
std::string Utf16Card(std::u16string_view card) { return vcard::Utf16Le(card).substr(2); }

std::vector<FileShape> Shapes() {
  const std::string ascii = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bench\r\nTEL:+8613800000000\r\nEND:VCARD\r\n";
  const std::u16string ascii16 = u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bench\r\nTEL:+8613800000000\r\nEND:VCARD\r\n";
  const std::u16string cjk16 = u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三李四王五赵六钱七孙八周九吴十郑冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏"
                               u"\r\nTEL:+8613800000000\r\nEND:VCARD\r\n";
  return {
      {"form", "form only, type excel (form read, answered 501)", "excel", 501, "", ascii, false},
      {"utf8", "vCard file, UTF-8, type vcard (parsed, answered 200)", "vcard", 200, "", ascii, true},
      {"utf16", "vCard file, UTF-16 of ASCII text (parsed, answered 200)", "vcard", 200, "\xFF\xFE",
       Utf16Card(ascii16), true},
      {"utf16-cjk", "vCard file, UTF-16 of CJK text (parsed, answered 200)", "vcard", 200, "\xFF\xFE",
       Utf16Card(cjk16), true},
  };
}

// A complete request whose body, a form of a type field and one file part,
// is `body_bytes` long, or a little shorter when the file holds whole cards.
std::string UploadRequest(const FileShape& shape, size_t body_bytes) {
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\n" + shape.type + "\r\n--" +
                           kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"contacts.vcf\"\r\nContent-Type: text/vcard\r\n\r\n";
  const std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
  const std::string& card = shape.card;
  size_t file_bytes = body_bytes - head.size() - tail.size();
  if (shape.whole_cards) file_bytes -= (file_bytes - shape.mark.size()) % card.size();
  body_bytes = head.size() + file_bytes + tail.size();
  std::string request = "POST /export-import/parse HTTP/1.1\r\nHost: bench\r\n"
                        "X-Qc-User-Id: u1\r\nX-Qc-Device-Id: p1\r\nConnection: close\r\n"
                        "Content-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
                        "\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n";
  request.reserve(request.size() + body_bytes);
  request += head;
  request += shape.mark;
  for (size_t n = shape.mark.size(); n < file_bytes; n += card.size()) {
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
  const std::string file = argc > 3 ? argv[3] : "form";
  const std::vector<FileShape> shapes = Shapes();
  const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const FileShape& s) { return s.name == file; });
  if (mib <= 0 || mib > 64 || reps <= 0 || shape == shapes.end()) {
    std::fprintf(stderr, "usage: %s [MiB, at most 64] [repetitions] [form|utf8|utf16|utf16-cjk]  (default 64 5 form)\n",
                 argv[0]);
    return 2;
  }

  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", platform_sim::GenerateContacts(1, 1))}}};
  auto env = StartService(std::move(options));
  if (!env) return 1;
  const int port = FindServicePort();
  const std::string big = UploadRequest(*shape, static_cast<size_t>(mib) << 20);
  const std::string small = UploadRequest(*shape, size_t{1} << 20);
  const size_t body_bytes = big.size() - big.find("\r\n\r\n") - 4;
  if (port == 0 || Exchange(port, big) != shape->status || Exchange(port, small) != shape->status) {  // also the warm-up
    std::fprintf(stderr, "the upload was not answered %d (port %d)\n", shape->status, port);
    return 1;
  }

  std::vector<double> big_s, small_s;
  int64_t growth_kb = 0;
  const bool peak_resets = ResetPeakRss();
  for (int i = 0; i < reps; ++i) {
    const int64_t before_kb = SelfStatusKb("VmRSS");
    ResetPeakRss();
    Stopwatch watch;
    if (Exchange(port, big) != shape->status) return 1;
    big_s.push_back(watch.Seconds());
    growth_kb = std::max(growth_kb, SelfStatusKb("VmHWM") - before_kb);
  }
  for (int i = 0; i < kSmallUploads; ++i) {
    Stopwatch watch;
    if (Exchange(port, small) != shape->status) return 1;
    small_s.push_back(watch.Seconds());
  }

  const double body_mib = static_cast<double>(body_bytes) / (1 << 20);
  const double growth_mib = static_cast<double>(growth_kb) / 1024;
  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "multipart upload: %s\n", shape->what);
  std::fprintf(stderr, "%-44s %10.3f ms  (median of %d)\n", "1 MiB upload", Median(small_s) * 1000,
               kSmallUploads);
  std::fprintf(stderr, "%-44s %10.3f ms  (median of %d)\n", (std::to_string(mib) + " MiB upload (" +
               std::to_string(body_bytes) + " bytes)").c_str(),
               Median(big_s) * 1000, reps);
  std::fprintf(stderr, "%-44s %10.1f MiB = %.2fx the body%s\n", "peak resident growth during one upload",
               growth_mib, growth_mib / body_mib, peak_resets ? "" : " (peak not resettable: upper bound)");
  if (shape->status != 501) return 0;  // the goal is the form's
  std::fprintf(stderr, "\ngoal: growth at most %.1fx the body = %.1f MiB -> %s\n", kGoalFactor,
               kGoalFactor * body_mib, growth_mib <= kGoalFactor * body_mib ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }

// vCard export and parse through the HTTP API against a plain line-split
// of the same bytes (the floor), with 10,000 contacts; then the parse of
// hostile shapes of input (many soft line breaks, many empty parameters,
// many numbers, many tiny cards): time at two sizes, which must grow with
// the size and no faster, and the peak memory over the input size. Usage:
// bench_vcard [contacts] [repetitions] (default 10000 9). Each figure is the
// median of the repetitions. Results go to standard error.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/raw_http.h"
#include "bench/service_port.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "services/exportimport/vcard/reader.h"
#include "services/exportimport/vcard/writer.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr uint64_t kSeed = 20240602;
constexpr double kGoalFactor = 30.0;
constexpr int kTrivialRequests = 200;

// The floor: every line of the text found with find('\n'); the sum of line
// lengths is returned so the loop cannot be dropped.
size_t SplitLines(std::string_view text) {
  size_t total = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    total += end - start;
    start = end + 1;
  }
  return total;
}

// The whole file in one read (empty when it cannot be read).
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A hostile shape of input: `make(n)` gives a vCard text of about n bytes.
struct Shape {
  const char* name;
  std::string (*make)(size_t n);
};

const Shape kShapes[] = {
    // Each soft line break once made the reader scan the parameters again.
    {"soft line breaks", [](size_t n) {
       return "BEGIN:VCARD\nX;" + std::string(n / 4, 'a') + ";QUOTED-PRINTABLE;=\n" + Repeat("=\n", n * 3 / 8) +
              "\nEND:VCARD\n";
     }},
    // Each line was once kept with its parameter map.
    {"empty parameters", [](size_t n) { return "BEGIN:VCARD\n" + Repeat(";=\n", n / 3) + "END:VCARD\n"; }},
    {"numbers", [](size_t n) { return "BEGIN:VCARD\n" + Repeat("TEL:\n", n / 5) + "END:VCARD\n"; }},
    {"tiny cards", [](size_t n) { return Repeat("BEGIN:VCARD\nEND:VCARD\n", n / 22); }},
};

// A parse request of u1's phone p1 for this form.
std::string ParseRequest(const std::vector<FormPart>& parts) {
  const Form form = MultipartForm(parts);
  return PostRequest("/export-import/parse", "u1", "p1", form.content_type, form.body);
}

// Parses the home file `name` over HTTP; its time in seconds, or -1 when
// the answer is not 200.
double ParseHomeFile(RawHttpConnection& conn, const std::string& name) {
  const std::string request = ParseRequest({{"type", "vcard", ""}, {"netdiskPath", name, ""}});
  Stopwatch watch;
  return conn.Exchange(request) == 200 ? watch.Seconds() : -1;
}

// Times and peak memory of parsing each hostile shape from a home file (no
// multipart form: only the vCard and JSON work counts).
bool RunShapes(e2e::ServiceEnv& env, RawHttpConnection& conn) {
  constexpr size_t kSmall = 200 << 10, kLarge = 800 << 10, kMemory = 16 << 20;
  const std::string home = env.HomeOf("u1");
  std::filesystem::create_directories(home);
  std::fprintf(stderr, "\nhostile shapes, parsed from a home file over HTTP\n");
  std::fprintf(stderr, "%-18s %12s %12s %8s %16s\n", "shape", "200 KiB ms", "800 KiB ms", "ratio", "16 MiB peak/in");
  for (const Shape& shape : kShapes) {
    double t[2];
    const size_t sizes[2] = {kSmall, kLarge};
    for (int i = 0; i < 2; ++i) {
      std::ofstream(home + "/shape.vcf", std::ios::binary) << shape.make(sizes[i]);
      std::vector<double> times;
      for (int rep = 0; rep < 3; ++rep) times.push_back(ParseHomeFile(conn, "shape.vcf"));
      t[i] = Median(times);
      if (*std::min_element(times.begin(), times.end()) < 0) return false;
    }
    const std::string big = shape.make(kMemory);
    std::ofstream(home + "/shape.vcf", std::ios::binary) << big;
    const int64_t before_kb = SelfStatusKb("VmRSS");
    const bool reset = ResetPeakRss();
    if (ParseHomeFile(conn, "shape.vcf") < 0) return false;
    const int64_t peak_kb = (reset ? SelfStatusKb("VmHWM") : MaxRssKb()) - before_kb;
    std::fprintf(stderr, "%-18s %12.3f %12.3f %7.1fx %15.1fx\n", shape.name, t[0] * 1000, t[1] * 1000, t[1] / t[0],
                 peak_kb * 1024.0 / static_cast<double>(big.size()));
  }
  std::fprintf(stderr, "(linear: ratio near 4; peak/in: memory above the start over the input size)\n");
  return true;
}


// `bench_vcard --floor PATH REPS`: the floor in a fresh process, with the
// allocator as the C library starts it. It prints the medians of the file's
// read and split and of the split alone, in seconds, and the file's size.
int RunFloor(const std::string& path, int reps) {
  const std::string bytes = ReadFile(path);
  size_t sink = 0;
  double floor_s = 0, split_s = 0;
  bool ok = MedianSeconds(reps, [&] {
    const std::string read = ReadFile(path);
    sink += SplitLines(read);
    return read.size() == bytes.size();
  }, &floor_s);
  ok = ok && MedianSeconds(reps, [&] {
    sink += SplitLines(bytes);
    return true;
  }, &split_s);
  if (!ok) return 1;
  std::printf("%.9f %.9f %zu %zu\n", floor_s, split_s, bytes.size(), sink);
  return 0;
}

// Runs RunFloor in a child process of this program.
bool FloorInChild(const std::string& path, int reps, size_t size, double* floor_s, double* split_s) {
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return false;
  self[len] = '\0';
  const std::string command = "'" + std::string(self) + "' --floor '" + path + "' " + std::to_string(reps);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return false;
  size_t read_size = 0, sink = 0;
  const int got = std::fscanf(child, "%lf %lf %zu %zu", floor_s, split_s, &read_size, &sink);
  const int status = pclose(child);
  if (got != 4 || status != 0 || read_size != size) {
    std::fprintf(stderr, "the floor's child process failed\n");
    return false;
  }
  return true;
}

int Run(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--floor") return RunFloor(argv[2], std::atoi(argv[3]));
  const std::string machine = MachineSummary();  // before this program adds its own load
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 9;
  if (n <= 0 || reps <= 0) {
    std::fprintf(stderr, "usage: %s [contacts] [repetitions]  (default 10000 9)\n", argv[0]);
    return 2;
  }

  // The stored contacts come from one backup of the stand-in phone.
  std::vector<platform_sim::ContactEntry> contacts = platform_sim::GenerateContacts(n, kSeed);
  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", contacts)}}};
  auto env = StartService(std::move(options));
  if (!env || !BackUp(*env, "u1", "p1")) return 1;
  nlohmann::json ids = nlohmann::json::array();
  for (const std::string& id : env->Column("SELECT id FROM contact_infos ORDER BY id")) ids.push_back(std::stoull(id));
  if (static_cast<int>(ids.size()) != n) {
    std::fprintf(stderr, "stored %zu contacts, want %d\n", ids.size(), n);
    return 1;
  }
  const std::string export_body = nlohmann::json{{"type", "vcard"}, {"contactIds", ids}}.dump();

  // The file to parse: the same contacts as the service writes them.
  std::vector<vcard::Contact> cards;
  for (const auto& c : contacts) cards.push_back(vcard::Contact{c.name, c.phones});
  std::string file_bytes;
  vcard::AppendVcard(cards, file_bytes);
  platform_sim::TempDir dir;
  const std::string path = dir.File("contacts.vcf");
  std::ofstream(path, std::ios::binary) << file_bytes;
  const std::string bytes = ReadFile(path);
  if (bytes != file_bytes) {
    std::fprintf(stderr, "could not write and read back %s\n", path.c_str());
    return 1;
  }

  // The requests go out over one kept-alive raw connection, each from a
  // buffer prepared here, so the figures are the service's.
  RawHttpConnection conn(FindServicePort());
  const std::string times_request = GetRequest("/history/times", "u1", "p1");
  const std::string export_request =
      PostRequest("/export-import/export", "u1", "p1", "application/json", export_body);
  const std::string parse_request = ParseRequest({{"type", "vcard", ""}, {"file", bytes, "contacts.vcf"}});
  const std::string excel_request = ParseRequest({{"type", "excel", ""}, {"file", bytes, "contacts.vcf"}});
  std::string answer;

  double trivial_s = 0, floor_s = 0, split_s = 0, export_s = 0, parse_s = 0, upload_s = 0;
  double parse_inproc_s = 0, write_inproc_s = 0;
  size_t export_bytes = 0;
  bool ok = MedianSeconds(kTrivialRequests, [&] { return conn.Exchange(times_request) == 200; }, &trivial_s);
  size_t sink = 0;
  // The floor runs in a program of its own: this process's allocator is set
  // up as the service's, and a floor must not move with that setting.
  ok = ok && FloorInChild(path, reps * 4, bytes.size(), &floor_s, &split_s);
  ok = ok && MedianSeconds(reps, [&] {
    const int status = conn.Exchange(export_request, &answer);
    if (status != 200 || Count(answer, "BEGIN:VCARD") != static_cast<size_t>(n)) {
      std::fprintf(stderr, "export answered %d\n", status);
      return false;
    }
    export_bytes = answer.size();
    return true;
  }, &export_s);
  ok = ok && MedianSeconds(reps, [&] {
    const int status = conn.Exchange(parse_request, &answer);
    if (status != 200 || Count(answer, "\"phones\"") != static_cast<size_t>(n)) {
      std::fprintf(stderr, "parse answered %d\n", status);
      return false;
    }
    return true;
  }, &parse_s);
  // The same upload with the unbuilt "excel" kind: the form is read, the
  // file is not parsed (501). What parse costs above this is the vCard work.
  ok = ok && MedianSeconds(reps, [&] { return conn.Exchange(excel_request) == 501; }, &upload_s);
  // In-process, without HTTP and JSON: where the time of the two calls goes.
  ok = ok && MedianSeconds(reps, [&] {
    util::StatusOr<std::vector<vcard::Contact>> parsed = vcard::parseVcard(bytes);
    if (!parsed.ok()) return false;
    for (const auto& contact : *parsed) sink += contact.phones.size();
    return parsed->size() == static_cast<size_t>(n);
  }, &parse_inproc_s);
  ok = ok && MedianSeconds(reps, [&] {
    std::string out;
    vcard::AppendVcard(cards, out);
    sink += out.size();
    return true;
  }, &write_inproc_s);
  if (!ok) {
    std::fprintf(stderr, "a measured request failed\n");
    return 1;
  }

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  const double ms = 1000.0;
  std::fprintf(stderr, "\n%d contacts; vCard file %zu bytes, export answer %zu bytes; medians of %d runs\n", n,
               bytes.size(), export_bytes, reps);
  std::fprintf(stderr, "%-46s %10.3f ms\n", "floor: read the file, split its lines (own process)",
               floor_s * ms);
  std::fprintf(stderr, "%-46s %10.3f ms\n", "  of which the split of bytes in memory", split_s * ms);
  std::fprintf(stderr, "%-46s %10.3f ms\n", "HTTP overhead: GET /history/times", trivial_s * ms);
  std::fprintf(stderr, "%-46s %10.3f ms  %8.1fx floor\n", "POST /export-import/export (all ids)", export_s * ms,
               export_s / floor_s);
  std::fprintf(stderr, "%-46s %10.3f ms  %8.1fx floor\n", "POST /export-import/parse (multipart)", parse_s * ms,
               parse_s / floor_s);
  std::fprintf(stderr, "%-46s %10.3f ms  %8.1fx floor\n", "  same upload, type excel (form only, 501)",
               upload_s * ms, upload_s / floor_s);
  std::fprintf(stderr, "%-46s %10.3f ms  %8.1fx floor\n", "  in-process parseVcard",
               parse_inproc_s * ms, parse_inproc_s / floor_s);
  std::fprintf(stderr, "%-46s %10.3f ms  %8.1fx floor\n", "  in-process AppendVcard", write_inproc_s * ms,
               write_inproc_s / floor_s);
  const double budget = kGoalFactor * floor_s + trivial_s;
  std::fprintf(stderr, "\ngoal: each within %.0fx floor + HTTP overhead = %.3f ms\n", kGoalFactor, budget * ms);
  std::fprintf(stderr, "  export %.3f ms -> %s\n", export_s * ms, export_s <= budget ? "met" : "NOT met");
  std::fprintf(stderr, "  parse  %.3f ms -> %s\n", parse_s * ms, parse_s <= budget ? "met" : "NOT met");
  std::fprintf(stderr, "(checksum %zu)\n", sink);
  if (!RunShapes(*env, conn)) {
    std::fprintf(stderr, "a hostile shape did not parse\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }

// What the service keeps once it rests after work, whichever of its threads
// freed the memory. The service (`addrix`) and the stand-in run as programs,
// as bench_idle runs them (so as root), and the service's resident size is
// read from /proc/<pid>/status. Two shapes of load:
//
//   day:  eight phones of 8,000 contacts; three rounds of 64 syncs at once,
//         then 64 GET /history/latest at once; then the rest.
//   soak: a household (5 users with 2 phones each, 2,000 to 10,000
//         contacts) through W windows of S seconds, each a burst of 64 syncs
//         at once followed by mixed requests from a few clients; then the rest.
//
// Usage: bench_rest [day|soak] [--rest=S] [--windows=W] [--window=S] [--addrix=PATH]
// (default day, a rest of 70 s, 3 windows of 150 s, build/addrix; --addrix:
// another build of the service, to compare builds in turns). Results go to
// standard error.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/program_stand.h"
#include "bench/timing.h"
#include "tests/e2e/process.h"

namespace bench {
namespace {

using nlohmann::json;

constexpr uint64_t kSeed = 20240611;
constexpr int kAtOnce = 64;
constexpr std::chrono::seconds kRestSample{5};

// The day.
constexpr int kDayPhones = 8;
constexpr int kDayContacts = 8000;
constexpr int kDayRounds = 3;
constexpr double kDayGoalRss = 1.5;

// The soak.
constexpr int kSoakUsers = 5;
constexpr int kSoakPhonesPerUser = 2;
constexpr int kSoakFewest = 2000;
constexpr int kSoakMost = 10000;
constexpr int kMixedClients = 4;
constexpr std::chrono::milliseconds kMixedPause{100};
constexpr int kMixedMaxRequests = 100000;  // per client and window, a bound beside the time
constexpr size_t kExportIds = 200;
constexpr size_t kParseContacts = 1000;
constexpr double kSoakGoalMib = 64;

struct Options {
  bool soak = false;
  int rest_s = 70;
  int windows = 3;
  int window_s = 150;
  std::string addrix = e2e::BinaryDir() + "/addrix";
};

struct Phone {
  std::string uid;
  std::string device;
};

httplib::Headers Identity(const Phone& p) { return {{"X-Qc-User-Id", p.uid}, {"X-Qc-Device-Id", p.device}}; }

// The stand-in's world: each phone with `contacts[i]` generated contacts
// (a phone's id names it among all users' devices).
std::string Fixture(const std::vector<Phone>& phones, const std::vector<int>& contacts) {
  json users = json::array();
  for (size_t i = 0; i < phones.size(); ++i) {
    if (users.empty() || users.back()["uid"] != phones[i].uid) {
      users.push_back({{"uid", phones[i].uid}, {"devices", json::array()}});
    }
    users.back()["devices"].push_back(
        {{"unique_deivce_id", phones[i].device},
         {"name", "Phone"},
         {"model", "M"},
         {"phone", {{"generate", contacts[i]}, {"seed", kSeed + i}}}});
  }
  return json{{"users", users}}.dump();
}

// The service's resident size, all and anonymous, in MiB; negative once it
// has ended.
struct Rss {
  double all = 0;
  double anon = 0;
};

class Service {
 public:
  explicit Service(ProgramStand& stand) : stand_(stand) {}
  int port() const { return stand_.port(); }

  Rss Resident() const {
    std::ifstream in("/proc/" + std::to_string(stand_.service_pid()) + "/status");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {static_cast<double>(StatusFieldKb(text, "VmRSS")) / 1024.0,
            static_cast<double>(StatusFieldKb(text, "RssAnon")) / 1024.0};
  }

  // `n` requests at once, each on a client of its own: call(client, i) for
  // i in [0, n). Returns how many answered 200.
  int AtOnce(int n, const std::function<httplib::Result(httplib::Client&, int)>& call) const {
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    clients.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      clients.emplace_back([&, i] {
        httplib::Client client = Client();
        httplib::Result r = call(client, i);
        if (r && r->status == 200) ++ok;
      });
    }
    for (std::thread& t : clients) t.join();
    return ok.load();
  }

  int SyncsAtOnce(const std::vector<Phone>& phones) const {
    return AtOnce(kAtOnce, [&](httplib::Client& c, int i) {
      const Phone& p = phones[static_cast<size_t>(i) % phones.size()];
      return c.Post("/autosync/sync", Identity(p), "", "application/json");
    });
  }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port());
    client.set_read_timeout(std::chrono::seconds(120));
    return client;
  }

  bool Fail(const std::string& what) const { return stand_.Fail(what); }

 private:
  ProgramStand& stand_;
};

// The rest: the resident size every kRestSample for `seconds`; returns the
// last (negative once the service has ended).
Rss Rest(const Service& service, int seconds) {
  std::fprintf(stderr, "rest:\n%8s %9s %9s\n", "after_s", "rss_MiB", "anon_MiB");
  Stopwatch rest;
  Rss rss = service.Resident();
  const int step = static_cast<int>(kRestSample.count());
  for (int t = step; t <= seconds; t += step) {
    std::this_thread::sleep_for(std::chrono::duration<double>(t - rest.Seconds()));
    rss = service.Resident();
    if (rss.all < 0) break;
    std::fprintf(stderr, "%8d %9.1f %9.1f\n", t, rss.all, rss.anon);
  }
  return rss;
}

int Day(const Options& opt) {
  std::vector<Phone> phones;
  for (int u = 0; u < kDayPhones; ++u) phones.push_back({"u" + std::to_string(u + 1), "p" + std::to_string(u + 1)});
  auto stand = ProgramStand::Prepare("addrix-bench-rest", opt.addrix,
                                     Fixture(phones, std::vector<int>(phones.size(), kDayContacts)));
  if (!stand || !stand->StartGateway() || !stand->StartService()) return 1;
  const Service service(*stand);
  // One sync first, so the service has opened what any sync opens.
  if (service.AtOnce(1, [&](httplib::Client& c, int) {
        return c.Post("/autosync/sync", Identity(phones[0]), "", "application/json");
      }) != 1) {
    return service.Fail("the first sync failed"), 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Rss before = service.Resident();

  std::fprintf(stderr, "day: %d phones of %d contacts; %d rounds of %d syncs at once, then %d GET /history/latest\n",
               kDayPhones, kDayContacts, kDayRounds, kAtOnce, kAtOnce);
  std::fprintf(stderr, "%-12s %8s %6s %9s %9s\n", "step", "time_s", "200s", "rss_MiB", "anon_MiB");
  std::fprintf(stderr, "%-12s %8s %6s %9.1f %9.1f\n", "before", "", "", before.all, before.anon);
  bool all_200 = true;
  double rounds_s = 0;
  for (int round = 1; round <= kDayRounds; ++round) {
    Stopwatch watch;
    const int ok = service.SyncsAtOnce(phones);
    const double s = watch.Seconds();
    rounds_s += s;
    all_200 = all_200 && ok == kAtOnce;
    const Rss rss = service.Resident();
    std::fprintf(stderr, "%-12s %8.2f %6d %9.1f %9.1f\n", ("round " + std::to_string(round)).c_str(), s, ok,
                 rss.all, rss.anon);
  }
  Stopwatch watch;
  const int latest_ok = service.AtOnce(kAtOnce, [&](httplib::Client& c, int i) {
    return c.Get("/history/latest", Identity(phones[static_cast<size_t>(i) % phones.size()]));
  });
  const double latest_s = watch.Seconds();
  all_200 = all_200 && latest_ok == kAtOnce;
  const Rss after = service.Resident();
  std::fprintf(stderr, "%-12s %8.2f %6d %9.1f %9.1f\n", "latest", latest_s, latest_ok, after.all, after.anon);
  std::fprintf(stderr, "rounds: %.2f s in all\n", rounds_s);

  const Rss rest = Rest(service, opt.rest_s);
  if (rest.all < 0) return service.Fail("the service ended"), 1;
  const double ratio = rest.all / before.all;
  std::fprintf(stderr,
               "\nresident MiB: before %.1f, after the rounds and reads %.1f, after %d s rest %.1f\n"
               "goal: after the rest at most %.1fx the resident size before: %.2fx%s -> %s\n",
               before.all, after.all, opt.rest_s, rest.all, kDayGoalRss, ratio,
               all_200 ? "" : " (not every request answered 200)",
               all_200 && ratio <= kDayGoalRss ? "met" : "NOT met");
  return 0;
}

// The mixed requests of a soak window, taken in turns by the clients.
struct Mixed {
  std::vector<Phone> phones;
  std::vector<std::string> backup;       // per phone: the id of one of its backups
  std::vector<std::string> export_body;  // per phone: kExportIds contact ids of its user
  std::string vcard;                     // a file of kParseContacts cards to parse

  httplib::Result Request(httplib::Client& c, int k) const {
    const size_t at = static_cast<size_t>(k / 6) % phones.size();
    const httplib::Headers id = Identity(phones[at]);
    switch (k % 6) {
      case 0:
        return c.Get("/history/list?size=10", id);
      case 1:
        return c.Get("/history/latest", id);
      case 2:
        return c.Get("/history/d/" + backup[at], id);
      case 3:
        return (k / 6) % 2 ? c.Get("/history/times", id) : c.Get("/autosync/status", id);
      case 4:
        return c.Post("/export-import/export", id, export_body[at], "application/json");
      default:
        return c.Post("/export-import/parse", id,
                      httplib::MultipartFormDataItems{{"type", "vcard", "", ""},
                                                      {"file", vcard, "contacts.vcf", "text/vcard"}});
    }
  }
};

// An export request body of up to `n` of the contacts in a JSON answer.
std::string ExportBody(const json& contacts, size_t n) {
  json body = {{"type", "vcard"}, {"contactIds", json::array()}};
  for (size_t i = 0; i < contacts.size() && i < n; ++i) body["contactIds"].push_back(contacts[i]["id"]);
  return body.dump();
}

int Soak(const Options& opt) {
  std::vector<Phone> phones;
  std::vector<int> contacts;
  const int count = kSoakUsers * kSoakPhonesPerUser;
  for (int k = 0; k < count; ++k) {
    phones.push_back({"u" + std::to_string(k / kSoakPhonesPerUser + 1), "p" + std::to_string(k + 1)});
    contacts.push_back(kSoakFewest + (kSoakMost - kSoakFewest) * k / (count - 1));
  }
  auto stand = ProgramStand::Prepare("addrix-bench-rest", opt.addrix, Fixture(phones, contacts));
  if (!stand || !stand->StartGateway() || !stand->StartService()) return 1;
  const Service service(*stand);

  // A backup of every phone, and what the mixed requests name.
  Mixed mixed;
  mixed.phones = phones;
  httplib::Client client = service.Client();
  json latest;
  for (const Phone& p : phones) {
    httplib::Result r = client.Post("/autosync/sync", Identity(p), "", "application/json");
    if (!r || r->status != 200) return service.Fail("a first sync failed"), 1;
    r = client.Get("/history/latest", Identity(p));  // that backup
    if (!r || r->status != 200) return service.Fail("GET /history/latest failed"), 1;
    latest = json::parse(r->body);
    if (latest.empty()) return service.Fail("a backup without contacts"), 1;
    mixed.backup.push_back(std::to_string(latest[0]["syncHistoryId"].get<uint64_t>()));
    mixed.export_body.push_back(ExportBody(latest, kExportIds));
  }
  httplib::Result r =
      client.Post("/export-import/export", Identity(phones.back()), ExportBody(latest, kParseContacts),
                  "application/json");
  if (!r || r->status != 200) return service.Fail("the export of the file to parse failed"), 1;
  mixed.vcard = r->body;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Rss before = service.Resident();

  std::fprintf(stderr,
               "soak: %d users x %d phones of %d-%d contacts; %d windows of %d s, each %d syncs at once, then "
               "%d clients of mixed requests (one each %lld ms)\n",
               kSoakUsers, kSoakPhonesPerUser, kSoakFewest, kSoakMost, opt.windows, opt.window_s, kAtOnce,
               kMixedClients, static_cast<long long>(kMixedPause.count()));
  std::fprintf(stderr, "resident before: %.1f MiB (anonymous %.1f)\n", before.all, before.anon);
  std::fprintf(stderr, "%6s %8s %6s %8s %6s %9s %9s %9s\n", "window", "burst_s", "200s", "mixed", "non200",
               "min_MiB", "max_MiB", "end_MiB");
  bool all_200 = true;
  for (int w = 1; w <= opt.windows; ++w) {
    Stopwatch window;
    double lo = service.Resident().all, hi = lo;
    double burst_s = 0;
    int burst_ok = 0;
    std::atomic<int> mixed_n{0}, mixed_bad{0};
    std::thread load([&] {
      Stopwatch burst;
      burst_ok = service.SyncsAtOnce(phones);
      burst_s = burst.Seconds();
      std::vector<std::thread> clients;
      for (int c = 0; c < kMixedClients; ++c) {
        clients.emplace_back([&, c] {
          httplib::Client client = service.Client();
          for (int k = c; k < kMixedMaxRequests * kMixedClients && window.Seconds() < opt.window_s;
               k += kMixedClients) {
            httplib::Result r = mixed.Request(client, k);
            ++mixed_n;
            if (!r || r->status != 200) ++mixed_bad;
            std::this_thread::sleep_for(kMixedPause);
          }
        });
      }
      for (std::thread& t : clients) t.join();
    });
    while (window.Seconds() < opt.window_s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double rss = service.Resident().all;
      lo = std::min(lo, rss);
      hi = std::max(hi, rss);
    }
    load.join();
    const double end = service.Resident().all;
    all_200 = all_200 && burst_ok == kAtOnce && mixed_bad == 0;
    std::fprintf(stderr, "%6d %8.2f %6d %8d %6d %9.1f %9.1f %9.1f\n", w, burst_s, burst_ok, mixed_n.load(),
                 mixed_bad.load(), lo, hi, end);
  }
  const Rss rest = Rest(service, opt.rest_s);
  if (rest.all < 0) return service.Fail("the service ended"), 1;
  std::fprintf(stderr,
               "\nresident MiB: before %.1f, after %d s rest %.1f\n"
               "goal: after the rest at most %.0f MiB: %.1f MiB%s -> %s\n",
               before.all, opt.rest_s, rest.all, kSoakGoalMib, rest.all,
               all_200 ? "" : " (not every request answered 200)",
               all_200 && rest.all <= kSoakGoalMib ? "met" : "NOT met");
  return 0;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "day" || arg == "soak") {
      o->soak = arg == "soak";
      continue;
    }
    if (!ParseStandFlag(arg, {{"--rest", &o->rest_s}, {"--windows", &o->windows}, {"--window", &o->window_s}},
                        &o->addrix)) {
      std::fprintf(stderr, "usage: bench_rest [day|soak] [--rest=S] [--windows=W] [--window=S] [--addrix=PATH]\n");
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, &options)) return 2;
  if (!bench::PrivateKwoapp()) return 1;
  std::fprintf(stderr, "machine at start: %s\n", bench::MachineSummary().c_str());
  std::fprintf(stderr, "service: %s\n", options.addrix.c_str());
  return options.soak ? bench::Soak(options) : bench::Day(options);
}

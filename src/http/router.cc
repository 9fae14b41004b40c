/*
 * Keeps the routes in a flat list and finds one by comparing segments. Add and Find cut patterns
 * and paths with the same Split, so both sides follow one rule for slashes. Add refuses a second
 * route of the same shape, and Find relies on that to have one clear winner.
 */
#include "http/router.h"

#include <stdexcept>

namespace http {

std::vector<std::string> Router::Split(const std::string& path) {
  // "/a/b" -> {"a", "b"}; "/" -> {""}; "/a/" -> {"a", ""}.
  std::vector<std::string> parts;
  // Skips the leading slash, which both callers have checked; an empty path would make substr
  // throw.
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

void Router::Add(const std::string& method, const std::string& pattern, HandlersChain steps) {
  if (pattern.empty() || pattern[0] != '/') {
    throw std::logic_error("route path must begin with '/': \"" + pattern + "\"");
  }
  Route route{method, {}, std::move(steps)};
  for (const std::string& part : Split(pattern)) {
    const bool is_param = !part.empty() && part[0] == ':';
    if (is_param && part.size() == 1) {
      throw std::logic_error("route parameter without a name in \"" + pattern + "\"");
    }
    route.segments.push_back({is_param ? part.substr(1) : part, is_param});
  }
  // Compares shapes, not names: "/d/:id" and "/d/:name" match the same paths, so the second is
  // refused.
  for (const Route& other : routes_) {
    if (other.method != method || other.segments.size() != route.segments.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < route.segments.size(); ++i) {
      const Segment& a = other.segments[i];
      const Segment& b = route.segments[i];
      same = a.is_param == b.is_param && (a.is_param || a.text == b.text);
    }
    if (same) throw std::logic_error("route registered twice: " + method + " " + pattern);
  }
  routes_.push_back(std::move(route));
}

std::optional<Router::Match> Router::Find(const std::string& method,
                                          const std::string& path) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::vector<std::string> parts = Split(path);
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    // Equal lengths keep the indexing below in range, here and between two matching routes.
    if (route.method != method || route.segments.size() != parts.size()) continue;
    bool matches = true;
    for (size_t i = 0; matches && i < parts.size(); ++i) {
      const Segment& s = route.segments[i];
      matches = s.is_param ? !parts[i].empty() : s.text == parts[i];
    }
    if (!matches) continue;
    if (best == nullptr) {
      best = &route;
      continue;
    }
    // Both match: the first segment where they differ in kind decides, and
    // the literal one wins.
    for (size_t i = 0; i < parts.size(); ++i) {
      // For "/a/b", "/a/:x" beats "/:y/b" at the first segment. Two matching routes differ in kind
      // somewhere, or Add would have refused one, so registration order has no effect.
      if (best->segments[i].is_param != route.segments[i].is_param) {
        if (best->segments[i].is_param) best = &route;
        break;
      }
    }
  }
  if (best == nullptr) return std::nullopt;
  // The steps stay owned by the table; a later Add may move the routes and leave this pointer
  // dangling.
  Match match{&best->steps, {}};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (best->segments[i].is_param) match.params.emplace_back(best->segments[i].text, parts[i]);
  }
  return match;
}

}  // namespace http

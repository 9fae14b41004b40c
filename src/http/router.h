#ifndef ADDRIX_HTTP_ROUTER_H_
#define ADDRIX_HTTP_ROUTER_H_

#include <optional>
#include <string>
#include <vector>

#include "http/context.h"

namespace http {

// The route table: method + path pattern -> steps. A pattern is a path of
// "/"-separated segments, each either literal or a parameter ":name" that
// matches one non-empty segment. Matching is exact: no trailing-slash or
// case fixes. Where a literal and a parameter segment both match, the
// literal wins.
class Router {
 public:
  struct Match {
    const HandlersChain* steps;
    PathParams params;
  };

  // Adds a route. A pattern that does not start with "/", has an unnamed
  // parameter, or repeats a registered route (parameter names aside) is a
  // programming error and throws std::logic_error.
  void Add(const std::string& method, const std::string& pattern, HandlersChain steps);

  // The route for a request, or nothing (the engine answers 404 then).
  std::optional<Match> Find(const std::string& method, const std::string& path) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool is_param;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    HandlersChain steps;
  };

  static std::vector<std::string> Split(const std::string& path);

  std::vector<Route> routes_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_ROUTER_H_

/*
 * Exercises the router through Add and Find alone. Chains are told apart by their length, so the
 * number of steps in a match names the route that was found. The tests cover matching with
 * parameters, precedence between literal and parameter segments, and the registrations that must
 * throw.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace http {
namespace {

// Each route gets a chain of a different length, so a match tells which
// route it found.
HandlersChain ChainOf(size_t length) { return HandlersChain(length, [](Context&) {}); }

TEST(HttpRouterTest, FindsRoutesWithParameters) {
  Router router;
  router.Add("GET", "/", ChainOf(1));
  router.Add("GET", "/history/list", ChainOf(2));
  router.Add("GET", "/history/d/:id", ChainOf(3));
  router.Add("GET", "/history/d/latest", ChainOf(4));  // literal beats ":id"
  router.Add("DELETE", "/history/all", ChainOf(5));
  router.Add("GET", "/u/:user/d/:device", ChainOf(6));

  struct Case {
    std::string method, path;
    size_t route;  // 0: no route
    PathParams params;
  };
  // "/history//list" splits into "history", "" and "list", and the empty middle segment equals no
  // literal "d". "/history/d/" ends in an empty segment, which ":id" does not take. The last two
  // paths do not begin with a slash and are turned away before any split.
  const std::vector<Case> cases = {
      {"GET", "/", 1, {}},
      {"GET", "/history/list", 2, {}},
      {"GET", "/history/d/12", 3, {{"id", "12"}}},
      {"GET", "/history/d/a b", 3, {{"id", "a b"}}},
      {"GET", "/history/d/latest", 4, {}},
      {"DELETE", "/history/all", 5, {}},
      {"GET", "/u/7/d/phone", 6, {{"user", "7"}, {"device", "phone"}}},
      {"GET", "/history/list/", 0, {}},       // no trailing-slash fix
      {"GET", "/history//list", 0, {}},       // no path cleaning
      {"GET", "/history/d/", 0, {}},          // a parameter is never empty
      {"GET", "/history/d/1/2", 0, {}},
      {"GET", "/History/list", 0, {}},        // case matters
      {"POST", "/history/list", 0, {}},       // wrong method
      {"GET", "/history/all", 0, {}},
      {"GET", "", 0, {}},
      {"GET", "*", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto match = router.Find(c.method, c.path);
    if (c.route == 0) {
      EXPECT_FALSE(match.has_value());
      continue;
    }
    // Ends the test before a missing match is dereferenced.
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->steps->size(), c.route);
    EXPECT_EQ(match->params, c.params);
  }
}

TEST(HttpRouterTest, LiteralWinsWhateverTheOrderOfRegistration) {
  Router router;
  // The literal comes first here, while the test above registers it after ":id"; together they
  // cover both orders.
  router.Add("GET", "/d/latest", ChainOf(1));
  router.Add("GET", "/d/:id", ChainOf(2));
  EXPECT_EQ(router.Find("GET", "/d/latest")->steps->size(), 1u);
  EXPECT_EQ(router.Find("GET", "/d/3")->steps->size(), 2u);
}

TEST(HttpRouterTest, RejectsBadRegistrations) {
  Router router;
  router.Add("GET", "/d/:id", ChainOf(1));
  EXPECT_THROW(router.Add("GET", "d/x", ChainOf(1)), std::logic_error);
  EXPECT_THROW(router.Add("GET", "", ChainOf(1)), std::logic_error);
  EXPECT_THROW(router.Add("GET", "/d/:", ChainOf(1)), std::logic_error);
  // Only the parameter's name differs from the route above, so it counts as a repeat.
  EXPECT_THROW(router.Add("GET", "/d/:name", ChainOf(1)), std::logic_error);
  // The method is part of a route's identity, so the same pattern under PUT is new.
  EXPECT_NO_THROW(router.Add("PUT", "/d/:id", ChainOf(1)));
}

}  // namespace
}  // namespace http

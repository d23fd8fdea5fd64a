// The route table: groups with their middleware, routes by method and path,
// and the matching of a request path to one handler.
//
// Paths are split at '/' into segments, each percent-decoded on its own (so
// an encoded '/' stays inside its segment). A literal segment wins over a
// ":param" segment, which matches exactly one segment; a catch-all (Any)
// covers its path and every path below it and is taken only when no route
// matches both path and method; the deepest covering catch-all wins. A
// path with routes but none for the method fails with 405 (and an Allow
// header); a path with no route at all fails with NotFound().
//
// Thread safety: set up from one thread; Build freezes the table, after
// which Handle may run on any number of threads.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"

namespace http {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Group& NewGroup(const std::string& prefix);
  // Composes every route with its groups' middleware and fills the table.
  // Called once, before Handle.
  void Build();
  // Matches ctx's path and runs the route's handler (or fails through done).
  void Handle(ContextPtr ctx, Done done) const;

 private:
  class GroupImpl;
  struct Node;
  struct Registration {
    std::string method;  // empty for a catch-all
    std::string path;
    Handler handler;
    const GroupImpl* group;
  };

  void Register(std::string method, std::string path, Handler handler, const GroupImpl* group);

  std::list<std::unique_ptr<GroupImpl>> groups_;
  std::vector<Registration> registrations_;
  std::unique_ptr<Node> root_;
};

}  // namespace http

/*
 * Collects route registrations from groups, turns them into a tree with one level per path
 * segment, and dispatches requests through it. Groups only record what they are given; Build then
 * wraps each handler in its middleware and files it at its node. Handle searches the tree up to
 * three times: for a route with the request's method, for the deepest catch-all, and for a path
 * that has other methods. Group pointers stay valid because the router owns the groups through
 * unique_ptr for its whole life.
 */
#include "http/router.h"

#include <functional>
#include <optional>
#include <string_view>

#include "http/request_context.h"
#include "http/url.h"

namespace http {
namespace {

struct Route {
  Handler handler;
  // In path order, without the ':'; Dispatch pairs them with the collected values by position.
  std::vector<std::string> param_names;
  std::string pattern;  // as Context::Route gives it
};

// "/api/cash/:id" -> {"api", "cash", ":id"}; "" -> {}; "/" -> {""}.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  // "" names the group's own node, while "/" adds an empty segment. So "/api" and "/api/" lead to
  // different nodes.
  if (path.empty()) return segments;
  if (path.front() == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

const common::Error& BadPath() {
  static const common::Error kBadPath = common::Error::Make<HttpError>(400, "Bad Request");
  return kBadPath;
}

}  // namespace

// One node stands for one path prefix. Parameter segments share a single child whatever their
// names, so "/:id" and "/:name/edit" pass through the same node; that is why names are kept in the
// Route and not here.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::map<std::string, Route, std::less<>> routes;  // by method
  std::optional<Route> catch_all;
};

class Router::GroupImpl final : public Group {
 public:
  GroupImpl(Router* router, std::string prefix, const GroupImpl* parent)
      : router_(router), prefix_(std::move(prefix)), parent_(parent) {}

  // Middleware is read only in Build, so a Use that follows a Post on the same group still applies
  // to that route.
  void Use(Middleware m) override { middleware_.push_back(std::move(m)); }
  void Post(const std::string& path, Handler h) override {
    router_->Register("POST", prefix_ + path, std::move(h), this);
  }
  void Get(const std::string& path, Handler h) override {
    router_->Register("GET", prefix_ + path, std::move(h), this);
  }
  void Any(const std::string& path, Handler h) override {
    // The empty method marks a catch-all for Build.
    router_->Register("", prefix_ + path, std::move(h), this);
  }
  Group& SubGroup(const std::string& prefix) override {
    router_->groups_.push_back(std::make_unique<GroupImpl>(router_, prefix_ + prefix, this));
    return *router_->groups_.back();
  }

  // h inside this group's middleware and then its ancestors', outermost
  // first, each layer handing on a Done that resumes on the strand.
  Handler Wrap(Handler h) const {
    // Going backwards puts the first middleware outermost: after Use(A) and Use(B) the result is
    // A(B(h)), and the parent's layers then go around that.
    for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) {
      h = (*it)(OnStrand(std::move(h)));
    }
    return parent_ ? parent_->Wrap(std::move(h)) : h;
  }

 private:
  Router* router_;
  std::string prefix_;
  const GroupImpl* parent_;
  std::vector<Middleware> middleware_;
};

Router::Router() : root_(std::make_unique<Node>()) {}
// Defined here because unique_ptr needs the complete Node and GroupImpl to destroy them, and the
// header only declares both.
Router::~Router() = default;

Group& Router::NewGroup(const std::string& prefix) {
  groups_.push_back(std::make_unique<GroupImpl>(this, prefix, nullptr));
  return *groups_.back();
}

void Router::Register(std::string method, std::string path, Handler handler,
                      const GroupImpl* group) {
  registrations_.push_back({std::move(method), std::move(path), std::move(handler), group});
}

void Router::Build() {
  for (Registration& r : registrations_) {
    Node* node = root_.get();
    Route route{r.group->Wrap(std::move(r.handler)), {}, r.method.empty() ? r.path + "/*" : r.path};
    for (std::string_view segment : SplitPath(r.path)) {
      if (!segment.empty() && segment.front() == ':') {
        route.param_names.emplace_back(segment.substr(1));
        if (!node->param) node->param = std::make_unique<Node>();
        node = node->param.get();
      } else {
        // Registered literals are stored as written but compared with decoded request segments, so
        // they must be registered in decoded form.
        auto& child = node->literals[std::string(segment)];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      }
    }
    if (r.method.empty()) {
      node->catch_all = std::move(route);
    } else {
      // Registering the same method and path again replaces the earlier route.
      node->routes[r.method] = std::move(route);
    }
  }
  registrations_.clear();
}

namespace {

using Segments = std::vector<std::string>;

// The end node of the first match (literal before parameter, depth first)
// that satisfies accept; values collects the parameter segments on the way.
template <class NodeT, class Accept>
const NodeT* FindNode(const NodeT* node, const Segments& segments, size_t i,
                      std::vector<std::string>* values, const Accept& accept) {
  // The node is judged only once the path is used up. A refusal returns null, which sends the
  // caller on to its next branch.
  if (i == segments.size()) return accept(*node) ? node : nullptr;
  if (auto it = node->literals.find(segments[i]); it != node->literals.end()) {
    if (const NodeT* found = FindNode(it->second.get(), segments, i + 1, values, accept)) {
      return found;
    }
  }
  // Also reached when the literal branch matched this segment but failed further down. With
  // "/cash/list" and "/cash/:id/edit", the path "/cash/list/edit" enters "list", finds no "edit"
  // there, and comes back to match with id=list.
  if (node->param) {
    values->push_back(segments[i]);
    if (const NodeT* found = FindNode(node->param.get(), segments, i + 1, values, accept)) {
      return found;
    }
    // Undoes the push, so a failed search leaves values as it found it; Handle relies on this when
    // it reuses the vector.
    values->pop_back();
  }
  return nullptr;
}

template <class NodeT>
struct CatchAllMatch {
  const NodeT* node = nullptr;
  size_t depth = 0;
  std::vector<std::string> values;
};

// The deepest catch-all on the way to the path; literal before parameter
// among equally deep ones.
template <class NodeT>
void FindCatchAll(const NodeT* node, const Segments& segments, size_t i,
                  std::vector<std::string>* values, CatchAllMatch<NodeT>* best) {
  // The strict comparison keeps the first of equally deep matches, and the literal branch is
  // visited first. The values are copied because the search goes on and pops them.
  if (node->catch_all && (best->node == nullptr || i > best->depth)) {
    *best = {node, i, *values};
  }
  // Comes after the catch-all check, so a catch-all also takes its own path.
  if (i == segments.size()) return;
  if (auto it = node->literals.find(segments[i]); it != node->literals.end()) {
    FindCatchAll(it->second.get(), segments, i + 1, values, best);
  }
  if (node->param) {
    values->push_back(segments[i]);
    FindCatchAll(node->param.get(), segments, i + 1, values, best);
    values->pop_back();
  }
}

void Dispatch(const Route& route, std::vector<std::string> values, RequestContext& rc,
              ContextPtr ctx, Done done) {
  std::vector<std::pair<std::string, std::string>> params;
  for (size_t i = 0; i < values.size() && i < route.param_names.size(); ++i) {
    params.emplace_back(route.param_names[i], std::move(values[i]));
  }
  // The route must be set before the handler runs, since the handler reads Param and Route. It
  // also has to precede the move of ctx, which is what keeps rc alive.
  rc.SetRoute(route.pattern, std::move(params));
  route.handler(std::move(ctx), std::move(done));
}

}  // namespace

void Router::Handle(ContextPtr ctx, Done done) const {
  auto* rc = dynamic_cast<RequestContext*>(ctx.get());
  if (rc == nullptr) {
    done(common::Error::New("http: the router needs the server's request context"));
    return;
  }
  const std::string& raw_path = rc->RawPath();
  // Catches targets that are not a path, such as the "*" of an OPTIONS request.
  if (raw_path.empty() || raw_path.front() != '/') {
    done(NotFound());
    return;
  }
  Segments segments;
  // The raw path is split first and decoded afterwards; in the decoded Path() an escaped slash
  // would look like a separator.
  for (std::string_view raw : SplitPath(raw_path)) {
    auto decoded = PercentDecode(raw);
    if (!decoded) {
      done(BadPath());
      return;
    }
    segments.push_back(std::move(*decoded));
  }
  const std::string& method = rc->Method();

  std::vector<std::string> values;
  const Node* node = FindNode(root_.get(), segments, 0, &values, [&](const Node& n) {
    return n.routes.find(method) != n.routes.end();
  });
  if (node != nullptr) {
    Dispatch(node->routes.find(method)->second, std::move(values), *rc, std::move(ctx),
             std::move(done));
    return;
  }

  CatchAllMatch<Node> catch_all;
  FindCatchAll(root_.get(), segments, 0, &values, &catch_all);
  if (catch_all.node != nullptr) {
    Dispatch(*catch_all.node->catch_all, std::move(catch_all.values), *rc, std::move(ctx),
             std::move(done));
    return;
  }

  // Only reached when no catch-all covers the path, so a 405 cannot occur below one. The accept
  // test now ignores the method.
  node =
      FindNode(root_.get(), segments, 0, &values, [](const Node& n) { return !n.routes.empty(); });
  if (node != nullptr) {
    std::string allow;
    for (const auto& [route_method, route] : node->routes) {
      allow += (allow.empty() ? "" : ", ") + route_method;
    }
    // Set before done, because the error answer keeps the headers set so far. The map is sorted,
    // giving for instance "GET, POST".
    rc->SetHeader("Allow", allow);
    done(common::Error::Make<HttpError>(405, "Method Not Allowed"));
    return;
  }
  done(NotFound());
}

}  // namespace http

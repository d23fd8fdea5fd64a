// The static-file middleware over an embedded file tree, and the embedded
// web console.
//
// Per request (any method):
//  - the URL path is percent-decoded (undecodable: 400) and cleaned of "."
//    and ".." segments, so no name leaves the tree;
//  - a file is answered 200 with its content type (by extension, else
//    detected), its ETag, "Accept-Ranges: bytes" and a Cache-Control header
//    (a year, immutable, under "assets/", whose names carry a content hash;
//    "no-cache" elsewhere). When the client accepts gzip and the tree holds
//    "<file>.gz", that file is sent as it is with "Content-Encoding: gzip";
//  - conditional requests by ETag: If-None-Match (304 for GET and HEAD,
//    else 412), If-Match (412), If-Range;
//  - one byte range ("bytes=a-b", "a-", "-n"): 206 with Content-Range; an
//    unsatisfiable or malformed range 416; several ranges get the whole file;
//  - a directory serves its index.html, or passes the request on (the
//    routes' answer, 404 included, stands);
//  - any other path is passed on to the routes, and when they fail with a
//    404 HttpError the tree's top index.html (the console's entry page) is
//    served with 200 instead; other results are returned unchanged.
//
// Thread safety: the middleware may run on any number of threads at once.
#pragma once

#include "http/http.h"
#include "static/tree.h"

namespace static_files {

// tree must outlive the middleware.
http::Middleware Static(const Tree& tree);

// The embedded web console: the console's build output, or a small page
// telling that the console was not built.
const Tree& ConsoleTree();

}  // namespace static_files

// An embedded file tree: files compiled into the program, looked up by
// their path relative to the tree's top ("index.html", "assets/app.js").
//
// Trees are generated at build time from a directory by the CMake function
// scostat_embed_tree, which defines `const Tree& <Function>()`.
//
// Thread safety: immutable after construction; any thread may read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace static_files {

struct File {
  std::string_view path;  // relative, '/'-separated, no leading '/'
  std::string_view data;
  std::string_view etag;  // a quoted hash of the data: "\"1f2e...\""
};

class Tree {
 public:
  // files must outlive the tree (generated data lives for the program).
  explicit Tree(std::span<const File> files);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The file at path, or nullptr.
  const File* Find(std::string_view path) const;
  // True for "" (the top) and every directory holding a file.
  bool IsDir(std::string_view path) const;
  // Every file, in path order.
  std::span<const File> files() const { return list_; }

 private:
  std::span<const File> list_;
  std::unordered_map<std::string_view, const File*> files_;
  std::unordered_set<std::string_view> dirs_;
};

}  // namespace static_files

/*
 * Indexes the files once, in the constructor; keys and pointers refer to the caller's data, so
 * nothing is copied.
 */
#include "static/tree.h"

namespace static_files {

Tree::Tree(std::span<const File> files) : list_(files) {
  dirs_.insert("");
  for (const File& file : files) {
    files_.emplace(file.path, &file);
    // "a/b/c.txt" adds "a" and then "a/b".
    for (size_t slash = file.path.find('/'); slash != std::string_view::npos;
         slash = file.path.find('/', slash + 1)) {
      dirs_.insert(file.path.substr(0, slash));
    }
  }
}

const File* Tree::Find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

bool Tree::IsDir(std::string_view path) const { return dirs_.count(path) > 0; }

}  // namespace static_files

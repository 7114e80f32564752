/*
 * Shortens working folders to display names that tell them apart. projectNames first strips
 * trailing slashes, then for each folder tries longer and longer endings from suffixStart until no
 * different folder ends the same way. It compares each ending with the other folders, so the work
 * grows with the square of their number.
 */
#include "core/records/project_name.h"

namespace tq {

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Where the last `count` components of `path` begin; npos when it has fewer.
size_t suffixStart(std::string_view path, size_t count) {
  // For "/w/app", count 1 gives 3 ("app"), count 2 gives 1 ("w/app"), and count 3 gives npos.
  size_t end = path.size();
  for (size_t taken = 0; taken < count; ++taken) {
    if (end == 0) return std::string_view::npos;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) {
      if (taken + 1 < count) return std::string_view::npos;
      return 0;
    }
    if (taken + 1 == count) return slash + 1 < path.size() ? slash + 1 : std::string_view::npos;
    end = slash;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> projectNames(std::span<const std::string_view> folders) {
  std::vector<std::string_view> paths;
  paths.reserve(folders.size());
  for (std::string_view folder : folders) paths.push_back(withoutTrailingSlashes(folder));
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (std::string_view path : paths) {
    std::string_view name = path;  // when no shorter ending sets it apart
    for (size_t count = 1;; ++count) {
      const size_t start = suffixStart(path, count);
      // Zero or npos means no shorter ending is left, so the whole path stays.
      if (start == std::string_view::npos || start == 0) break;
      const std::string_view ending = path.substr(start);
      bool shared = false;
      for (std::string_view other : paths) {
        // Equal folders must not count as a clash, or neither could be shortened.
        if (other == path) continue;
        const size_t at = suffixStart(other, count);
        if (at != std::string_view::npos && other.substr(at) == ending) {
          shared = true;
          break;
        }
      }
      if (!shared) {
        name = ending;
        break;
      }
    }
    names.emplace_back(name);
  }
  return names;
}

}  // namespace tq

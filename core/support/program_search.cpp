/*
 * Splits a PATH-style list into folders, appends the caller's own, and probes them in that order,
 * so a program on PATH wins over a namesake in the fixed folders.
 */
#include "core/support/program_search.h"

#include <algorithm>
#include <cstdlib>

#include "core/support/file_io.h"

namespace tq {

std::vector<std::string> searchFolders(std::string_view list) {
  std::vector<std::string> folders;
  size_t start = 0;
  // The last entry ends at list.size(), so start lands one past it and the loop stops.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    std::string folder(list.substr(start, end - start));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Compared after trimming: "/usr/bin/:/usr/bin" gives one folder.
    if (!folder.empty() && folder.front() == '/' && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
    start = end + 1;
  }
  return folders;
}

std::vector<std::string> appendingFolders(std::vector<std::string> folders, const std::vector<std::string>& more) {
  for (const std::string& folder : more) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

std::optional<std::string> findProgram(std::string_view name, const std::vector<std::string>& folders) {
  // A slash would let the name leave the folder, as "../x" does.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string candidate = folder;
    // The root folder already ends in a slash: "/" gives "/ls".
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> programFolders(const std::vector<std::string>& fixed) {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string_view must not be built from null.
  return appendingFolders(searchFolders(path ? path : ""), fixed);
}

}  // namespace tq

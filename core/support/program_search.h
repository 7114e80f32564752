// Finding a program the way a user's shell would, and then some: the folders
// of a PATH-style list first, then folders of the caller's choosing. Plain
// file checks (one stat per folder until found), any thread, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The absolute folders of a PATH-style `list` (":"-separated), in order,
// each once, without trailing slashes. Empty and relative entries are left
// out: they would make what runs depend on the current folder.
std::vector<std::string> searchFolders(std::string_view list);

// `folders` followed by those of `more` that it does not hold yet.
std::vector<std::string> appendingFolders(std::vector<std::string> folders, const std::vector<std::string>& more);

// The first "<folder>/<name>" that is a program this process may run
// (isExecutableFile: a link to one counts), trying `folders` in order; none
// when no folder has one. `name` must be a bare file name.
std::optional<std::string> findProgram(std::string_view name, const std::vector<std::string>& folders);

// The folders of this process's PATH, then `fixed`: where a program the user
// has installed is looked for when it is run on the user's behalf.
std::vector<std::string> programFolders(const std::vector<std::string>& fixed);

}  // namespace tq

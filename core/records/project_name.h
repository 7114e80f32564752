// What a report calls a project: the last component of its working folder,
// unless another folder among those shown ends the same way; then as many
// components from the end as set it apart, or the whole path.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The names of `folders`, in their order; equal folders get equal names.
// Trailing slashes do not count ("/w/app/" is "/w/app").
std::vector<std::string> projectNames(std::span<const std::string_view> folders);

}  // namespace tq

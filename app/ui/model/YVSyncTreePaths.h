#pragma once

#include <string>
#include <string_view>
#include <vector>

// Path text of the selective-sync tree: local paths inside the sync root, split and joined the way the
// tree's lookups and the selection's records need them.
namespace yvsyncpaths {

// "/a/b" -> "/a", "/a" -> "/", "a" -> "", "" -> "".
std::string deletingLastComponent(std::string_view path);
std::string lastComponent(std::string_view path);
// Joins with one "/" between; an empty part adds nothing; runs of "/" become one, a trailing one goes.
std::string appendingComponent(std::string_view base, std::string_view component);
bool endsWith(std::string_view text, std::string_view suffix);
std::string removingAll(std::string text, std::string_view part);
// "/a/b" -> {"/", "a", "b"}; joinComponents is its inverse.
std::vector<std::string> components(std::string_view path);
std::string joinComponents(const std::vector<std::string>& parts);
// "/a/b" -> {"", "a", "b"}.
std::vector<std::string> splitAtSlashes(std::string_view path);
// YES when `path` is `base` or lies inside it, compared in the decomposed form; a trailing "/" of the
// base is dropped, so "/x/a/" holds "/x/a/f" but not "/x/ab".
bool isSameOrInside(std::string_view path, std::string_view base);
} // namespace yvsyncpaths

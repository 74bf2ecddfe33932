#pragma once

// Path texts split and joined the way the layout rules count them. The rules of the sync-root layout
// count path components, so these follow one fixed convention:
//   pathComponents("/a/b/") == {"/", "a", "b", "/"}   (a leading "/" and a trailing "/" are components)
//   pathComponents("a//b")  == {"a", "b"}             (repeated slashes count once)
// Texts are bytes (UTF-8); nothing here touches the disk.

#include <string>
#include <string_view>
#include <vector>

class YVPathText
{
public:
    static std::vector<std::string> pathComponents(std::string_view path);
    // "/S" + "x" and "/S/" + "x" give "/S/x"; "" + "x" gives "x".
    static std::string appendingPathComponent(std::string_view path, std::string_view component);
    // The last component without slashes: "/a/b/" gives "b", "/" gives "/", "" gives "".
    static std::string lastPathComponent(std::string_view path);
    // The path without its last component: "/a/b" gives "/a", "/a" gives "/", "a" gives "".
    static std::string deletingLastPathComponent(std::string_view path);
};

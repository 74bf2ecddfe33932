#pragma once

// Version comparison, a case-blind comparison of names and the list of running processes.

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <string>
#include <string_view>
#include <sys/types.h>

// Keys of one entry of runningProcesses().
inline constexpr std::string_view YVProcessNameKey = "ProcessName";
inline constexpr std::string_view YVProcessIDKey = "ProcessID";

class YVPublicMethod
{
public:
    // Orders version a against b component by component ("." separated, a missing component counts as
    // "0"), each compared case-blind with digit runs ordered by value: 2.10 is after 2.9, 2.1 equals 2.1.0.
    static std::strong_ordering compareVersion(std::string_view a, std::string_view with);
    // YES when both texts, lower-cased, are equal for the user's locale.
    static bool compareIsEqualWithSource(std::string_view source, std::string_view andDest);
    // A JSON list of {"ProcessName": executable file name, "ProcessID": decimal id} for every process
    // whose executable can be read, highest id first; JSON null when the process table cannot be read.
    static nlohmann::json runningProcesses();
    // The file name of the process's executable (at most 255 bytes); empty when it cannot be read.
    static std::string getProcessNameWithPid(pid_t pid);
};

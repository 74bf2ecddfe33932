#pragma once

// Diagnostics of the part upload that go to standard error (the process's system log), not through the
// program's log functions: "🍀function [Line:n] [thread:id] 🍀text". Never pass cookies, tokens or
// header fields.

#include <fmt/format.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

inline void YVUploadConsoleWrite(const char* function, int line, const std::string& text)
{
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    std::fprintf(stderr, "🍀%s [Line:%d] [thread:%s] 🍀%s\n", function, line, thread.str().c_str(), text.c_str());
}

#define YVUploadConsole(...) YVUploadConsoleWrite(__func__, __LINE__, ::fmt::format(__VA_ARGS__))

#pragma once

// What the foundation installs into the log, the floor below it, at start: the local log's folder is the
// current user's per-user folder of the preferences. Until then the log writes no file. The program installs
// it first thing, before anything logs.
class YVFoundationServices
{
public:
    static void install();
};

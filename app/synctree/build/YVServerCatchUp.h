#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// The server base time a finished pass may leave for the next build instead of its own start.
//
// A pass asks the server for changes since the time it began, and its own uploads land after that time: a
// big first sync leaves its writes in more folders than an incremental build takes, and the next start
// lists the whole drive again. Once every task has finished, the folders the change lists name since the
// pass began are listed once; when each of them holds on the server exactly what the database recorded
// for it, the changes in them were the pass's own and the next build may ask from the base time those
// change lists answered. Any difference, failed request or stop keeps the pass's start.
class YVServerCatchUp
{
public:
    // Checked between requests: false ends the check without an answer.
    using Running = std::function<bool()>;

    // Up to this many changed folders the next build takes them itself: the check would only list them
    // twice.
    static constexpr std::size_t kIncrementalLimit = 100;

    // The later base time (milliseconds since 1970), or nothing when the pass's start must stay.
    static std::optional<std::int64_t> laterBaseTime(std::int64_t passStart, const Running& running);
};

/*
 * Checks how a newly arriving change job merges with the jobs already waiting, and that jobs added
 * from several threads at once all come out. The table test gives the cache no engine callback, so
 * jobs stay put, and compares the resulting queue as text lines. The thread test supplies a
 * callback that collects the jobs under a mutex and compares counts after the threads have joined.
 */
#include "app/engine/YVCacheManager.h"
#include "app/engine/seam/YVJobInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::shared_ptr<YVJobInfo> cacheJob(YVChangeEvent event, const std::string& path, const std::string& dest = {})
{
    auto job = std::make_shared<YVJobInfo>();
    job->eventType = event;
    job->serverPath = path;
    job->destPath = dest;
    return job;
}

// Renders the waiting jobs in cache order as event number, server path and, where set, the
// destination, so that a mismatch prints readable text. A rename from /a to /b gives "9 /a > /b".
std::vector<std::string> cacheLines(const YVCacheManager& cache)
{
    std::vector<std::string> lines;
    for (const auto& job : cache.serverCache())
        lines.push_back(std::to_string(static_cast<int>(job->eventType)) + " " + job->serverPath +
                        (job->destPath.empty() ? "" : " > " + job->destPath));
    return lines;
}

TEST(CacheManagerTest, MergeRules)
{
    using E = YVChangeEvent;
    struct Case
    {
        const char* name;
        std::vector<std::shared_ptr<YVJobInfo>> waiting;
        std::shared_ptr<YVJobInfo> added;
        // The whole cache in order after the add, so a job left behind or in the wrong place fails
        // the case as well.
        std::vector<std::string> cache;
    };
    // Paths match across letter case (F/A.txt and f/a.txt cancel out) and across Unicode forms:
    // the accented letter is one code point in the waiting add and a letter plus combining accent
    // in the rename. A folder matches at a slash only, so deleting F leaves F2/a.txt alone.
    const Case cases[] = {
        {"delete of a folder takes the add inside it and stays",
         {cacheJob(E::ServerAdd, "/My Drive.localized/F/a.txt"), cacheJob(E::ServerAdd, "/My Drive.localized/G")},
         cacheJob(E::ServerDelete, "/My Drive.localized/F"),
         {"5 /My Drive.localized/G", "6 /My Drive.localized/F"}},
        {"add and delete of one item cancel out",
         {cacheJob(E::ServerAdd, "/My Drive.localized/F/A.txt")},
         cacheJob(E::ServerDelete, "/my drive.localized/f/a.txt"),
         {}},
        {"delete respects name boundaries",
         {cacheJob(E::ServerAdd, "/My Drive.localized/F2/a.txt")},
         cacheJob(E::ServerDelete, "/My Drive.localized/F"),
         {"5 /My Drive.localized/F2/a.txt", "6 /My Drive.localized/F"}},
        {"rename follows a waiting add",
         {cacheJob(E::ServerAdd, "/My Drive.localized/Caf\xC3\xA9.txt")},
         cacheJob(E::ServerRename, "/My Drive.localized/Cafe\xCC\x81.txt", "/My Drive.localized/b.txt"),
         {"5 /My Drive.localized/b.txt"}},
        {"rename follows a waiting rename",
         {cacheJob(E::ServerRename, "/My Drive.localized/a.txt", "/My Drive.localized/b.txt")},
         cacheJob(E::ServerRename, "/My Drive.localized/b.txt", "/My Drive.localized/c.txt"),
         {"9 /My Drive.localized/a.txt > /My Drive.localized/c.txt"}},
        {"rename without a match waits",
         {cacheJob(E::ServerAdd, "/My Drive.localized/x.txt")},
         cacheJob(E::ServerRename, "/My Drive.localized/a.txt", "/My Drive.localized/b.txt"),
         {"5 /My Drive.localized/x.txt", "9 /My Drive.localized/a.txt > /My Drive.localized/b.txt"}},
        {"rename into an empty cache", {}, cacheJob(E::ServerRename, "/a", "/b"), {"9 /a > /b"}},
        {"other jobs are appended",
         {cacheJob(E::ServerAdd, "/a")},
         cacheJob(E::ServerMove, "/a", "/b"),
         {"5 /a", "10 /a > /b"}},
    };
    for (const auto& testCase : cases) {
        // Without an engine to drain into, jobs wait: the merge rules meet the jobs that wait.
        YVCacheManager cache(nullptr, [] { return false; });
        // These go through the same merging call, so the waiting jobs of a case must not match
        // each other.
        for (const auto& waiting : testCase.waiting)
            cache.addJobToCache(waiting);
        cache.addJobToCache(testCase.added);
        EXPECT_EQ(cacheLines(cache), testCase.cache) << testCase.name;
    }
}

TEST(CacheManagerTest, JobsFromFourThreadsEachReachTheEngineOnce)
{
    std::mutex mutex;
    std::vector<std::shared_ptr<YVJobInfo>> drained;
    YVCacheManager cache(
        [&](const std::shared_ptr<YVJobInfo>& job) {
            std::lock_guard lock(mutex);
            drained.push_back(job);
        },
        [] { return false; });
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    // Thread and index make each path different, as in /t2/17, so that no two jobs can merge and
    // lower the count.
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&, thread] {
            for (int index = 0; index < kPerThread; ++index)
                cache.addJobToCache(
                    cacheJob(YVChangeEvent::ServerAdd, "/t" + std::to_string(thread) + "/" + std::to_string(index)));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(cache.serverCache().empty());
    // Two sizes are needed: a lost job makes drained smaller than 2000, while a job delivered
    // twice makes the set of pointers smaller than the vector.
    std::set<std::shared_ptr<YVJobInfo>> unique(drained.begin(), drained.end());
    EXPECT_EQ(drained.size(), 4u * kPerThread);
    EXPECT_EQ(unique.size(), drained.size());
}

} // namespace

// Service-wide knobs beside the per-route faults: a fixed latency before every API answer, and a gauge of
// the most requests in flight at once on each path (to check a client's parallelism). One service runs
// per process, so the knobs are the process's.
#include "tests/drive-service/DriveService.h"

#include <atomic>
#include <map>
#include <mutex>

namespace drivesvc {

namespace {

struct Knobs
{
    std::atomic<int> latencyMs{0};
    std::atomic<bool> subtreeOmitsSelf{false};
    std::mutex mutex;
    std::map<std::string, int> inFlight;
    std::map<std::string, int> highest;
};

Knobs& knobs()
{
    static Knobs shared;
    return shared;
}

nlohmann::json concurrencyJson()
{
    std::lock_guard lock(knobs().mutex);
    nlohmann::json gauge = nlohmann::json::object();
    for (const auto& [path, count] : knobs().highest)
        gauge[path] = count;
    return gauge;
}

} // namespace

InFlightRequest::InFlightRequest(std::string path) : path_(std::move(path))
{
    std::lock_guard lock(knobs().mutex);
    const int now = ++knobs().inFlight[path_];
    int& highest = knobs().highest[path_];
    highest = std::max(highest, now);
}

InFlightRequest::~InFlightRequest()
{
    std::lock_guard lock(knobs().mutex);
    --knobs().inFlight[path_];
}

bool subtreeOmitsSelf()
{
    return knobs().subtreeOmitsSelf.load();
}

bool waitServiceLatency(ServiceState& state)
{
    const int latency = knobs().latencyMs.load();
    return latency <= 0 || state.sleepFor(std::chrono::milliseconds(latency));
}

void addKnobRoutes(RouteTable& routes, ServiceContext&)
{
    // GET: {"latencyMs": n, "concurrency": {path: most in flight at once}}; POST {"latencyMs": n} sets the
    // latency and {"subtreeOmitsSelf": true} makes the sub-tree folder list leave out the asked folder;
    // DELETE clears the gauge.
    routes.add(Api::Control, "GET", "/_control/knobs", [](const ApiRequest&) {
        return ApiAnswer::json({{"latencyMs", knobs().latencyMs.load()}, {"concurrency", concurrencyJson()}});
    });
    routes.add(Api::Control, "POST", "/_control/knobs", [](const ApiRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return ApiAnswer::json({{"error", "a JSON object is expected"}}, 400);
        if (const auto latency = body.find("latencyMs"); latency != body.end() && latency->is_number_integer())
            knobs().latencyMs = latency->get<int>();
        if (const auto omit = body.find("subtreeOmitsSelf"); omit != body.end() && omit->is_boolean())
            knobs().subtreeOmitsSelf = omit->get<bool>();
        return ApiAnswer::json(
            {{"latencyMs", knobs().latencyMs.load()}, {"subtreeOmitsSelf", knobs().subtreeOmitsSelf.load()}});
    });
    routes.add(Api::Control, "DELETE", "/_control/knobs", [](const ApiRequest&) {
        std::lock_guard lock(knobs().mutex);
        knobs().highest.clear();
        return ApiAnswer::json({{"cleared", true}});
    });
}

} // namespace drivesvc

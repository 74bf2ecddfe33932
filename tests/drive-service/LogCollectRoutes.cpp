// The log-collection service of the log library: "POST /_store" takes a JSON array of record objects (gzip bodies
// are inflated), answers {} and keeps every object with the headers of its request. "/_control/logstore" reads the
// objects and requests back (GET) and scripts the next answers (POST {"status", "body", "count"}; {"clear": true}
// forgets everything). Like a real collector it refuses what it cannot read: a body that does not inflate or is no
// JSON array gets 400, another content type 415.
#include "tests/drive-service/DriveService.h"
#include "tests/support/GzipInflate.h"

#include <zlib.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace drivesvc {

namespace {

struct ScriptedAnswer
{
    int status = 200;
    std::string body;
};

struct LogCollectState
{
    std::mutex mutex;
    nlohmann::json objects = nlohmann::json::array();
    nlohmann::json requests = nlohmann::json::array();
    std::vector<ScriptedAnswer> script;
};

std::string bodyOf(const ApiRequest& request)
{
    if (request.bodyFile.empty())
        return request.body;
    std::ifstream file(request.bodyFile, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isGzip(const std::string& bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

ApiAnswer refuse(int status, const std::string& why)
{
    return ApiAnswer::json({{"error", why}}, status);
}

ApiAnswer collect(LogCollectState& state, const ApiRequest& request)
{
    if (!request.header("Content-Type").value_or("").starts_with("application/json"))
        return refuse(415, "a JSON body is required");
    std::string body = bodyOf(request);
    // The server library inflates a body sent with "Content-Encoding: gzip"; one that still is gzip is inflated here.
    if (isGzip(body)) {
        auto inflated = yvtest::inflateGzip(body);
        if (!inflated)
            return refuse(400, "the gzip body does not inflate");
        body = std::move(*inflated);
    }
    auto objects = nlohmann::json::parse(body, nullptr, false);
    if (!objects.is_array())
        return refuse(400, "the body is no JSON array");
    for (const auto& object : objects)
        if (!object.is_object())
            return refuse(400, "every entry must be a JSON object");

    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers)
        headers[name] = value;
    std::lock_guard lock(state.mutex);
    std::optional<ScriptedAnswer> scripted;
    if (!state.script.empty()) {
        scripted = state.script.front();
        state.script.erase(state.script.begin());
    }
    const int status = scripted ? scripted->status : 200;
    state.requests.push_back({{"headers", headers}, {"count", objects.size()}, {"status", status}});
    if (scripted) {
        ApiAnswer answer;
        answer.status = scripted->status;
        answer.body = scripted->body;
        return answer;
    }
    for (auto& object : objects)
        state.objects.push_back({{"object", std::move(object)}, {"headers", headers}});
    return ApiAnswer::json(nlohmann::json::object());
}

ApiAnswer script(LogCollectState& state, const ApiRequest& request)
{
    const auto body = nlohmann::json::parse(request.text(), nullptr, false);
    if (!body.is_object())
        return refuse(400, "a JSON object is required");
    std::lock_guard lock(state.mutex);
    if (body.value("clear", false)) {
        state.objects = nlohmann::json::array();
        state.requests = nlohmann::json::array();
        state.script.clear();
    }
    if (body.contains("status")) {
        const ScriptedAnswer answer{body.value("status", 200), body.value("body", std::string())};
        for (int i = 0; i < body.value("count", 1); ++i)
            state.script.push_back(answer);
    }
    return ApiAnswer::json({{"ok", true}, {"scripted", state.script.size()}});
}

} // namespace

bool isLogCollectRequest(const ApiRequest& api)
{
    return api.method == "POST" && api.path.ends_with("/_store");
}

void addLogCollectRoutes(RouteTable& routes, ServiceContext&)
{
    auto state = std::make_shared<LogCollectState>();
    // "/_store", or a collection address with a path of its own ("https://log.host/project/_store").
    routes.addMatching(
        Api::Log, "POST", [](const std::string& path) { return path.ends_with("/_store"); },
        [state](const ApiRequest& request) { return collect(*state, request); });
    routes.add(Api::Control, "GET", "/_control/logstore", [state](const ApiRequest&) {
        std::lock_guard lock(state->mutex);
        return ApiAnswer::json({{"objects", state->objects}, {"requests", state->requests}});
    });
    routes.add(Api::Control, "POST", "/_control/logstore",
               [state](const ApiRequest& request) { return script(*state, request); });
}

} // namespace drivesvc

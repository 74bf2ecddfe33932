// The parallel check and release of the file server, and the control endpoints of the part uploads.
#include "tests/drive-service/PartUploads.h"

namespace drivesvc {

// The handlers keep references to the upload store and the listener, so both must outlive the
// routes.
void addParallelUploadRoutes(RouteTable& routes, ServiceContext&, ParallelUploadStore& uploads,
                             PartUploadListener& listener)
{
    routes.add(Api::File, "GET", "/file/parallel-checkupload.api",
               [&uploads](const ApiRequest& request) { return uploads.begin(request); });
    routes.add(Api::File, "GET", "/file/parallel-release.api",
               [&uploads](const ApiRequest& request) { return uploads.release(request); });

    // Gathers the state of both objects through separate calls, so with uploads running the values
    // need not stem from one moment.
    routes.add(Api::Control, "GET", "/_control/part-upload", [&uploads, &listener](const ApiRequest&) {
        return ApiAnswer::json({{"plainPort", listener.plainPort()},
                                {"tlsPort", listener.tlsPort()},
                                {"uploads", uploads.describe()},
                                {"faults", listener.faults()},
                                {"resultOnEveryAnswer", uploads.resultOnEveryAnswer()}});
    });
    routes.add(Api::Control, "POST", "/_control/part-upload/knobs", [&uploads](const ApiRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // A body that is not JSON parses to a discarded value, which is no object either and gets
        // the same 400.
        if (!body.is_object())
            return ApiAnswer::json({{"error", "the knobs are a JSON object"}}, 400);
        // A knob that is left out keeps its present value, so "{}" changes nothing and just reads
        // it back.
        uploads.setResultOnEveryAnswer(body.value("resultOnEveryAnswer", uploads.resultOnEveryAnswer()));
        return ApiAnswer::json({{"resultOnEveryAnswer", uploads.resultOnEveryAnswer()}});
    });
    routes.add(Api::Control, "POST", "/_control/part-upload/faults", [&listener](const ApiRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return ApiAnswer::json({{"error", "a fault is a JSON object"}}, 400);
        // Answers with the id the listener gave the fault.
        return ApiAnswer::json({{"id", listener.addFault(body.get<PartFault>())}});
    });
    // Removes the faults together; no id is taken here.
    routes.add(Api::Control, "DELETE", "/_control/part-upload/faults", [&listener](const ApiRequest&) {
        listener.clearFaults();
        return ApiAnswer::json(nlohmann::json::object());
    });
}

} // namespace drivesvc

#include "app/engine/YVDispatchSyncAction.h"

YVDispatchSyncAction::YVDispatchSyncAction() = default;
YVDispatchSyncAction::~YVDispatchSyncAction() = default;

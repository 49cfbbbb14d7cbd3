#pragma once

#include "event/EventAction.h"

#include <memory>
#include <vector>

// The chain of event actions of one camera, in the fixed order every event runs them:
// image files, retention, clips, uploads, the user's program, the logs, then mail and MQTT, which
// start with the machine's settings (IEventAction::OnAppConfig). A new action is one more
// class added here at its place in the order.
std::vector<std::unique_ptr<IEventAction>> BuildEventActions(const CActionContext& context);

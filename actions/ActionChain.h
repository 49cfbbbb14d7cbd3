#pragma once

#include "actions/EventAction.h"

#include <memory>
#include <string>
#include <vector>

class CPlatform;
class CFailureTracker;
class CAppConfig;

// What the actions of one camera share: the platform, the camera's failure tracker, the
// camera's name and the machine's settings (null when there are none).
struct CActionContext {
    const CPlatform& platform;
    CFailureTracker& failures;
    std::string strCamera;
    const CAppConfig* pConfig = nullptr;
};

// The chain of event actions of one camera, in the fixed order every event runs them:
// image files, uploads, the user's program, the log line. A new action is one more class
// added here at its place in the order.
std::vector<std::unique_ptr<IEventAction>> BuildEventActions(const CActionContext& context);

// True for the actions that exist because of the machine's settings (mail, MQTT): the ones
// a changed ombrelix.conf replaces in a running camera.
bool DependsOnAppConfig(const IEventAction& action);

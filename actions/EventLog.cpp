#include "engine/CameraEngine.h"

// The event log arrives with the event actions.
void CCameraEngine::WriteLogEntry(int, int, int, int, int, int) {}

#include "engine/CameraEngine.h"

// The program launch arrives with the event actions.
void CCameraEngine::RunUserProgram() {}

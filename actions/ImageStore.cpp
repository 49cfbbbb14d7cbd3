#include "engine/CameraEngine.h"

// The storage step arrives with the event actions.
void CCameraEngine::StoreImage(int) {
    ++m_nSequence;
}

int CCameraEngine::WriteBitmapFile(const std::string&, const BITMAPINFOHEADER*) {
    return 0;
}

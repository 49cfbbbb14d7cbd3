#include "engine/CameraEngine.h"
#include "platform/FtpSession.h"

CFtpSession::~CFtpSession() = default;

// Connection set-up and puts arrive with the FTP upload work.
void CCameraEngine::ConnectFtp() {}

void CCameraEngine::UploadFile(int, const std::string&) {}

#include "camera/OmbrelixDoc.h"

#include "camera/CameraFile.h"
#include "platform/MessageBox.h"

COmbrelixDoc::COmbrelixDoc(int32_t videoSources) : m_nVideoSources(videoSources) {
    FillNewCameraDefaults(*this, CurrentDirectory());
}

bool COmbrelixDoc::OnNewDocument() {
    ReadCameraFile(*this, ExchangeFile, &m_readNote);
    return true;
}

bool COmbrelixDoc::OnOpenDocument(const std::string& path, const IMessageBox& messages) {
    ReadCameraFile(*this, path, &m_readNote);
    if (m_readNote.eKind == CCameraFileNote::EKind::NotACameraFile) {
        return false;
    }
    if (!SourceAccessible()) {
        messages.MessageBox(CameraNotAccessibleText);
        return false;
    }
    return true;
}

bool COmbrelixDoc::OnSaveDocument(const std::string& path) {
    if (!path.empty()) {
        WriteTo(path);
    }
    return true;
}

bool COmbrelixDoc::WriteTo(const std::string& path, std::string* pError,
                           CCameraFileLock* pLock) const {
    return WriteCameraFile(*this, path, pError, pLock);
}

bool COmbrelixDoc::SourceAccessible() const {
    return m_nVideoSource >= 0 && m_nVideoSource < m_nVideoSources;
}

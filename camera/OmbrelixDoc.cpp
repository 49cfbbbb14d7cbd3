#include "camera/OmbrelixDoc.h"

#include "camera/CameraFile.h"
#include "platform/MessageBox.h"

COmbrelixDoc::COmbrelixDoc(int32_t videoSources) : m_nVideoSources(videoSources) {
    SetText(m_szExchangeFile, ExchangeFile);
    FillNewCameraDefaults(*this, CurrentDirectory());
}

bool COmbrelixDoc::OnNewDocument() {
    ReadCameraFile(*this, m_szExchangeFile);
    return true;
}

bool COmbrelixDoc::OnOpenDocument(const std::string& path, const IMessageBox& messages) {
    ReadCameraFile(*this, path);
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

bool COmbrelixDoc::WriteTo(const std::string& path, std::string* pError) const {
    return WriteCameraFile(*this, path, pError);
}

bool COmbrelixDoc::SourceAccessible() const {
    return m_nVideoSource >= 0 && m_nVideoSource < m_nVideoSources;
}

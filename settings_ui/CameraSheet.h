#pragma once

#include "camera/CameraSettings.h"
#include "capture/VideoSources.h"
#include "settings_ui/SettingsPage.h"

#include <QDialog>

#include <array>
#include <functional>
#include <string>

class QPushButton;
class QTabBar;
class CSourcePage;
class IPlatform;

// The file through which an accepted sheet hands its settings to the camera document.
constexpr const char* SheetExchangeFile = "temp.cam";
// The path that opens the sheet for a new camera, from the defaults only.
constexpr const char* NewCameraFile = "xxx";
constexpr int SheetPageCount = 7;
constexpr int PageShown = 5;
constexpr int PageHidden = 0;

// The tabbed camera settings dialog. It edits its own copy of the settings, starting from
// the defaults of a new camera (and then `file`, unless `file` is "xxx"), and on OK writes
// that copy to "temp.cam" in the current directory.
class CCameraSheet final : public QDialog {
public:
    // platform (free space for the Store page) outlives the sheet.
    CCameraSheet(const std::string& file, IVideoSources* pSources, const IPlatform& platform,
                 QWidget* parent);

    // The tab shown first and the initial show state of each page (PageShown/PageHidden).
    void SelectPage(int tab, const int show[SheetPageCount]);
    // Titles the sheet for editing an existing camera ("New Camera Capture" is for a new one).
    void SetEditedCamera(const QString& name);
    // Makes every page but the Source page take the record copy and the typed text over;
    // nothing while the copy has no video source.
    void RefreshPages();
    // A source has been chosen: the sheet may be accepted.
    void EnableOk();

    CCameraSettings& Record() { return m_record; }
    CSettingsPage* Page(int tab) const { return m_apPage[tab]; }
    CSourcePage* SourcePage() const;
    QTabBar* TabBar() const { return m_pTab; }
    QPushButton* OkButton() const { return m_pOk; }

    // Where the sheet's error messages go instead of a message box (a test reads the text); empty:
    // the box again.
    void SetMessageHandler(std::function<void(const QString&)> handler);

private:
    std::function<void(const QString&)> m_fnMessage;
    void OnTabChanged(int tab);
    void OnOk();
    void ApplyShowStates();

    std::string m_szFile;
    CCameraSettings m_record;
    IVideoSources* m_pSources;
    std::array<CSettingsPage*, SheetPageCount> m_apPage = {};
    std::array<int, SheetPageCount> m_anShow = {};
    int m_nTab = 0;
    QTabBar* m_pTab = nullptr;
    QPushButton* m_pOk = nullptr;
};

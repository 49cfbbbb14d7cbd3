#pragma once

#include "camera/CameraSettings.h"
#include "capture/VideoSources.h"

#include <QWidget>

class CCameraSheet;

// One page of the camera settings sheet: a child widget inside the sheet's tab control
// that edits the sheet's record copy directly. pSheet may be null for a page shown on its
// own (tests); the page then has no sheet to refresh.
class CSettingsPage : public QWidget {
public:
    CSettingsPage(CCameraSettings* pRecord, IVideoSources* pSources, CCameraSheet* pSheet,
                  QWidget* parent)
        : QWidget(parent), m_pRecord(pRecord), m_pSources(pSources), m_pSheet(pSheet) {}

    // The page's part of the sheet's RefreshPages: bring the controls up to date with the
    // record copy and take the typed text over, as the page's rules say.
    virtual void UpdateControls() = 0;
    // The page refused what was typed at its last refresh, and said why: the sheet is not
    // accepted then.
    virtual bool RefusedInput() const { return false; }

protected:
    bool SourceChosen() const { return m_pSources->SheetSource() != NoVideoSource; }

    CCameraSettings* m_pRecord;
    IVideoSources* m_pSources;
    CCameraSheet* m_pSheet;
};

#pragma once

#include "app/localfolder/YVMigrateShareDocument.h"

#include <QWidget>

#include <string>

class QLabel;
class QProgressBar;

// The shared-folder migration window over its document: an image, the title, three lines of explanation,
// the progress bar and the percentage. It offers no close or zoom button (the shell closes it when the
// migration is done); it can be minimised. GUI thread only.
class YVMigrateShareWindow final : public QWidget, private YVMigrateShareView
{
public:
    explicit YVMigrateShareWindow(QWidget* parent = nullptr);
    ~YVMigrateShareWindow() override;

    YVMigrateShareDocument& document() { return document_; }
    // The desktop's title bars have no autosave button to hide: nothing to do here.
    void updateTitleBar() {}

private:
    void setProgressMaximum(double maximum) override;
    void setProgressValue(double value) override;
    void startProgressAnimation() override;
    void setProgressText(const std::string& text) override;

    YVMigrateShareDocument document_;
    QProgressBar* progressView_ = nullptr;
    QLabel* progressLabel_ = nullptr;
};

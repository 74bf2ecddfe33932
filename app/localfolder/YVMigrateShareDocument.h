#pragma once

#include <string>

// What the migration window shows of the model: the progress bar and the percentage label. The window
// of the document type implements it; the model calls it on the main thread.
class YVMigrateShareView
{
public:
    virtual ~YVMigrateShareView() = default;
    virtual void setProgressMaximum(double maximum) = 0;
    virtual void setProgressValue(double value) = 0;
    virtual void startProgressAnimation() = 0;
    virtual void setProgressText(const std::string& text) = 0;
};

// The model of the shared-folder migration window: the number of items to migrate and of those done,
// the bar's maximum and value and the percentage label. Counts of 0 or less are ignored, so a first
// report of (0, 0) changes nothing. Main thread only.
class YVMigrateShareDocument
{
public:
    static constexpr const char* kDocumentType = "YVShareMigrateDocumentType";
    static constexpr const char* kWindowNibName = "YVMigrateShareDocument";
    static constexpr const char* kImageName = "icn_folder_update";
    static constexpr const char* kTitleKey = "mig_popup_maintitle";
    static constexpr const char* kTipOneKey = "mig_popup_subtitle1";
    static constexpr const char* kTipTwoKey = "mig_popup_subtitle2";
    // The third line takes the key ending in 4.
    static constexpr const char* kTipThreeKey = "mig_popup_subtitle4";

    // The view may be absent (no window yet); it must outlive the model or be reset first.
    explicit YVMigrateShareDocument(YVMigrateShareView* view = nullptr) : view_(view) {}
    void setView(YVMigrateShareView* view) { view_ = view; }

    std::string windowNibName() const { return kWindowNibName; }
    // The product name.
    std::string displayName() const;

    void setTotalCount(double totalCount);
    void setCompleteCount(double completeCount);
    double totalCount() const { return totalCount_; }
    double completeCount() const { return completeCount_; }
    // Writes "<n>%" of completed / total, truncated; nothing without a total.
    void updateMigrateProgress();

    // The bar and label as last set (what the window shows).
    double progressMaximum() const { return progressMaximum_; }
    double progressValue() const { return progressValue_; }
    const std::string& progressText() const { return progressText_; }

private:
    YVMigrateShareView* view_;
    double totalCount_ = 0;
    double completeCount_ = 0;
    double progressMaximum_ = 0;
    double progressValue_ = 0;
    std::string progressText_;
};

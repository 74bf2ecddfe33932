#pragma once

#include "app/shell/YVDocument.h"

#include <memory>

class YVPreferenceWindow;
struct YVPreferenceServices;

// The preferences window as the document controller keeps it (one at a time). The user's close goes
// through the window's cancel question; the controller's close (logout, quit) closes at once.
class YVPreferenceDocument final : public YVDocument
{
public:
    YVPreferenceDocument();
    explicit YVPreferenceDocument(YVPreferenceServices services);
    ~YVPreferenceDocument() override;

    YVPreferenceWindow& window() { return *window_; }

    // Registers the preferences type with the shared controller.
    static void registerType();

protected:
    void showWindow() override;
    void closeWindow() override;

private:
    std::unique_ptr<YVPreferenceWindow> window_;
};

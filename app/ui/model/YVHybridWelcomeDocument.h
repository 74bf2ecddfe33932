#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The welcome window without Qt: two pages of the placeholder mode's introduction, arrows between them, a
// start button that opens the preferences window, and a close that asks first. Every way the window ends
// posts "YVHybridWelcomeDocumentNotification" once (the status menu enables its preferences item again).
// Main thread.
class YVHybridWelcomeDocument
{
public:
    static constexpr const char* kNotification = "YVHybridWelcomeDocumentNotification";
    static constexpr const char* kPreferenceDocumentType = "YVPreferenceDocumentType";
    static constexpr std::uint32_t kStartButtonColor = 0x157EFB;
    static constexpr int kStartButtonRadius = 4;
    static constexpr const char* kDescriptionAccent = "#157efb";

    struct Services
    {
        // Opens a document by its type (the shell's document controller).
        std::function<void(const std::string& type, bool display, bool isFirst)> openDocument;
        // The placeholder mode's permission check with its questions; runs off the GUI thread.
        std::function<void()> checkPermissionForHybrid;
        std::function<void()> postNotification;
        // Asks whether to close; the answer comes to the block (true: close).
        std::function<void(std::function<void(bool)>)> confirmClose;
        // Takes the window down (the view).
        std::function<void()> closeWindow;

        static Services live();
    };

    // The first page's description: three lines, the third coloured; the product name, where it occurs,
    // set in the system font of size 12.
    struct Description
    {
        std::string line1;
        std::string line2;
        std::string line3;
        std::string productName;
        // The rich text of the label.
        std::string html() const;
    };

    explicit YVHybridWelcomeDocument(Services services);

    static Description description();
    static std::string displayName();

    // 1 or 2.
    int page() const { return page_; }
    bool isPageShown(int page) const { return page_ == page; }
    // The left arrow of page 1 and the right arrow of page 2 are off.
    static bool leftArrowEnabled(int page) { return page == 2; }
    static bool rightArrowEnabled(int page) { return page == 1; }
    bool isClosed() const { return closed_; }

    void rigntBtnPressed() { page_ = 2; }
    void leftBtnPressed() { page_ = 1; }
    void syncSettingBtnPressed();
    void closeBtnPressed();
    // Any close of the window: the notification once, then the window goes.
    void close();

private:
    Services services_;
    int page_ = 1;
    bool closed_ = false;
};

#pragma once

#include <functional>
#include <string>

// One window of the application as the document controller keeps it: its type, and whether its window is
// open. The window itself (a QWidget) is the view's: a subclass shows, raises and closes it. Main thread only.
class YVDocument
{
public:
    explicit YVDocument(std::string type) : type_(std::move(type)) {}
    virtual ~YVDocument() = default;
    YVDocument(const YVDocument&) = delete;
    YVDocument& operator=(const YVDocument&) = delete;

    const std::string& type() const { return type_; }
    // Open from its making until it is closed (by the user, the controller or its own part).
    bool isOpen() const { return open_; }
    bool isShown() const { return shown_; }

    // Shows the window, raised and active.
    void show();
    void close();

    // The preferences window's toolbar pane ("syncSetting", say); other documents only keep the name.
    virtual void setToolbarIdentify(const std::string& identifier) { toolbarIdentify_ = identifier; }
    const std::string& toolbarIdentify() const { return toolbarIdentify_; }

    // The view calls this when the user closed the window.
    void windowDidClose();

protected:
    virtual void showWindow() {}
    virtual void closeWindow() {}

private:
    std::string type_;
    std::string toolbarIdentify_;
    bool open_ = true;
    bool shown_ = false;
};

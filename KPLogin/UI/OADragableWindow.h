#pragma once

#include <QDialog>
#include <QRect>

class QToolButton;

namespace kpui {

// The owner of a draggable window, asked before the window closes through its own close button or Ctrl+W.
class OADragableWindowDelegate
{
public:
    virtual ~OADragableWindowDelegate() = default;
    // True when the owner has handled the close itself.
    virtual bool onWindowClose() { return false; }
    virtual void onCancelOption() {}
    virtual void onEnterOption() {}
};

// A window without the system title bar, moved by dragging its background, with its own close, minimise and
// maximise buttons at the top-left corner.
class OADragableWindow : public QDialog
{
public:
    static constexpr const char* kAutoSaveFrameName = "windowFrameAutosaveName";

    explicit OADragableWindow(QWidget* parent = nullptr);

    // Not owned; the owner outlives the window or clears itself.
    OADragableWindowDelegate* owner = nullptr;

    void setWindowMinButton(bool minVisible, bool maxVisible, bool closeVisible);
    void closeWindow();
    void minimizeWindow();
    void fullScreen();

    bool isMaximized() const { return isMaximized_; }
    // The area over the visible buttons that highlights them.
    QRect hoverArea() const { return hoverArea_; }
    bool buttonsHighlighted() const { return highlighted_; }
    QToolButton& closeButton() const { return *closeButton_; }
    QToolButton& minButton() const { return *minButton_; }
    QToolButton& maxButton() const { return *maxButton_; }

    // The frame last saved under the shared name (by the most recently created such window).
    static QRect savedFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QToolButton* makeButton(const QColor& colour, int x);
    void setHighlighted(bool highlighted);
    void rebuildHoverArea();

    QToolButton* closeButton_ = nullptr;
    QToolButton* minButton_ = nullptr;
    QToolButton* maxButton_ = nullptr;
    bool isMaximized_ = false;
    bool highlighted_ = false;
    QRect hoverArea_;
};

} // namespace kpui
